// Host fakes of the decompressor's hardware accessors (see decompressor_fakes.h).
#include "decompressor_fakes.h"

extern "C" {
u32 boot_text_cols, boot_text_lines, serial_port_base, stub_loglevel;
}

fake_machine fake;
static u8 fake_low_memory[FAKE_PHYS_SIZE];

u8 *fake_phys(u32 addr)
{
	return fake_low_memory + addr;
}

#pragma GCC visibility push(hidden)

void *boot_phys_ptr(u32 phys)
{
	if (phys < FAKE_PHYS_SIZE)
		return fake_low_memory + phys;
	return (void *)(uintptr_t)phys;
}

static bool crt_port(u16 port)
{
	return port == 0x3D4 || port == 0x3D5 || port == 0x3B4 || port == 0x3B5;
}

u8 direct_inb(u16 port)
{
	if (crt_port(port))
		return fake.crt[fake.crt_index];
	fake_uart &u = fake.uarts[port & ~7];
	bool dlab = u.lcr & 0x80;
	switch (port & 7) {
	case 0: return dlab ? u.dll : 0;
	case 1: return dlab ? u.dlm : u.ier;
	case 3: return u.lcr;
	case 4: return u.mcr;
	case 5: u.lsr_reads++; return u.lsr;
	default: return 0xFF;
	}
}

void direct_outb(u8 value, u16 port)
{
	if (crt_port(port)) {
		if (port & 1)
			fake.crt[fake.crt_index] = value;
		else
			fake.crt_index = value;
		return;
	}
	fake_uart &u = fake.uarts[port & ~7];
	bool dlab = u.lcr & 0x80;
	switch (port & 7) {
	case 0: if (dlab) u.dll = value; else u.tx += (char)value; break;
	case 1: if (dlab) u.dlm = value; else u.ier = value; break;
	case 2: u.fcr = value; break;
	case 3: u.lcr = value; break;
	case 4: u.mcr = value; break;
	default: break;
	}
}

void direct_outw(u16 value, u16 port)
{
	direct_outb((u8)value, port);
	direct_outb((u8)(value >> 8), port + 1);
}

void boot_cpu_relax()
{
}

void boot_halt()
{
	fake.halts++;
	if (!fake.halt_jump) {
		ADD_FAILURE() << "boot_halt outside boot_halts():\n" << serial_output();
		abort();
	}
	longjmp(*fake.halt_jump, 1);
}

void boot_cpuid(u32 leaf, u32 subleaf, cpuid_regs *r)
{
	(void)subleaf;
	auto it = fake.cpuid.find(leaf);
	*r = it == fake.cpuid.end() ? cpuid_regs{} : it->second;
}

bool boot_eflags_toggles(u32 mask)
{
	return mask == (1u << 21) && fake.cpuid_present;
}

void boot_fpu_probe(u16 *status, u16 *control)
{
	*status = fake.fpu_status;
	*control = fake.fpu_control;
}

void payload_describe(kernel_payload *p)
{
	*p = fake.payload;
}

#pragma GCC visibility pop

void fake_reset(boot_params *bp)
{
	fake = fake_machine{};
	memset(fake_low_memory, 0, sizeof(fake_low_memory));
	memset(bp, 0, sizeof(*bp));
	boot_params_ptr = bp;
	boot_text_cols = boot_text_lines = serial_port_base = 0;
	stub_loglevel = 5;
	boot_heap_state = {};
	boot_cpu_flags = {};
	text_screen = {};
	boot_port_ops_direct();
}

void fake_set_cmdline(boot_params *bp, const char *line, u32 addr)
{
	strcpy((char *)fake_phys(addr), line);
	bp->hdr.command_line_address = addr;
}

std::string serial_output(u16 base)
{
	auto it = fake.uarts.find(base);
	return it == fake.uarts.end() ? std::string() : it->second.tx;
}

bool boot_halts(const std::function<void()> &fn)
{
	jmp_buf jump;
	fake.halt_jump = &jump;
	if (setjmp(jump)) {
		fake.halt_jump = nullptr;
		return true;
	}
	fn();
	fake.halt_jump = nullptr;
	return false;
}

std::string error_text(const std::string &message)
{
	std::string crlf;
	for (char c : "\n\n" + message + "\n\n -- System halted") {
		if (c == '\n')
			crlf += '\r';
		crlf += c;
	}
	return crlf;
}
