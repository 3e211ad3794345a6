// Machine restart: the keyboard controller's reset line, then a triple fault as the fall-back.
#include <asm/io.h>
#include <asm/reboot.h>

void machine_restart_emergency(void)
{
	__asm__ __volatile__("cli");
	// Wait for the controller's input buffer to drain, then pulse reset.
	for (int i = 0; i < 0x10000 && (inb(0x64) & 0x02); i++)
		;
	outb(0xFE, 0x64);
	for (int i = 0; i < 1000000; i++)
		__asm__ __volatile__("pause");

	// An empty interrupt table makes the next exception a triple fault.
	static const struct __attribute__((packed)) { u16 limit; u32 base; } no_idt = { 0, 0 };
	__asm__ __volatile__("lidt %0; int3" :: "m"(no_idt));
	for (;;)
		__asm__ __volatile__("hlt");
}
