// The test init: runs the test programs of the initramfs, reports, and restarts the machine
// (QEMU's -no-reboot turns the restart into an exit, which ends the boot test).
#include "user.h"

int main(int, char **, char **)
{
	print("test init: started\n");
	print("test init: done, %d failures\n", failures());
	sys_reboot_restart();
	return 0;
}
