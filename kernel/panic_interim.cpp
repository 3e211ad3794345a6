// Interim services of the warning and panic paths until the reboot code, the module loader and
// the calibrated delay loop exist: the restart, the module list line and a busy-wait.
#include <asm/io.h>
#include <asm/reboot.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

void emergency_restart(void)
{
	machine_restart_emergency();
}

void print_loaded_modules(void)
{
	_printk(KERN_DEFAULT "Modules linked in:\n");
}

// A write to the unused diagnostic port 0x80 takes about a microsecond on the ISA timing that
// PC hardware and emulators keep, whatever the CPU speed: good enough until the delay loop is
// calibrated.
void panic_delay_ms(unsigned int ms)
{
	for (unsigned int i = 0; i < ms; i++)
		for (unsigned int j = 0; j < 1000; j++)
			outb(0, 0x80);
}
