// Start-up cases of the restart methods (test image only): each ends the boot through one
// method, which the boot test sees as QEMU exiting ("-no-reboot").
#include <asm/reboot.h>

#include "../../../kernel/boottest/boottest.h"

static void boottest_reboot_bios(const char *)
{
	reboot_method = REBOOT_BIOS;
	machine_do_restart(nullptr);
}
BOOTTEST_CASE(x86_reboot_bios, "x86-reboot-bios", boottest_reboot_bios, 1);

static void boottest_reboot_triple(const char *)
{
	reboot_method = REBOOT_TRIPLE;
	machine_do_restart(nullptr);
}
BOOTTEST_CASE(x86_reboot_triple, "x86-reboot-triple", boottest_reboot_triple, 1);
