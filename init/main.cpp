// The start-up sequence of the kernel image: brings the boot CPU's early state up in a fixed
// order. For now it prints the banner and the command line, runs the start-up self-checks of
// the test image and restarts the machine.
#include <asm/reboot.h>
#include <asm/setup.h>
#include <generated/version.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>
#include <zantor/start.h>

static const char orvik_banner[] =
	"Orvik version " ZANTOR_RELEASE " (" ZANTOR_BUILD_USER "@" ZANTOR_BUILD_HOST ") ("
	ZANTOR_COMPILER ", " ZANTOR_LINKER ") " ZANTOR_BUILD_VERSION "\n";

void kernel_start_sequence(void)
{
	char *command_line;

	_printk(KERN_NOTICE "%s", orvik_banner);
	setup_arch(&command_line);
	_printk(KERN_NOTICE "Kernel command line: %s\n", boot_cmdline_buffer);
	early_options_parse();

	selftests_run();
	machine_restart_emergency();
}
