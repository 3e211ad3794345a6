// Internal interface of the real-mode setup: port and segment access, the BIOS call, console,
// command line, processor check, memory detection and the switch to protected mode.
//
// Everything runs in one 64 KiB segment (CS = DS = ES = SS); other memory below 1 MiB is reached
// through FS and GS only, set with set_fs()/set_gs() right before the accesses that need them.
#pragma once

#include <stdarg.h>
#include <zantor/boot_params.h>
#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr u16 SETUP_STACK_SIZE = 0x400;

extern struct boot_params boot_params;
extern struct boot_header hdr;     // the loader's copy of the header, at 0x1F1 of the setup area
extern "C" char _end[];            // first byte after the zero-initialised area
extern u32 heap_end;               // end of the setup heap (a 32-bit offset: it may be 0x10000)

// ---- port I/O -----------------------------------------------------------------------------

static __always_inline void outb(u8 v, u16 port)
{
	asm volatile("outb %0,%1" : : "a"(v), "dN"(port));
}

static __always_inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1,%0" : "=a"(v) : "dN"(port));
	return v;
}

// A write to the POST diagnostic port takes about a microsecond on every PC.
static __always_inline void io_delay()
{
	asm volatile("outb %%al,$0x80" : : "a"(0));
}

static __always_inline void cpu_relax()
{
	asm volatile("rep; nop");
}

extern "C" [[noreturn]] void die();   // header.S: halts for good

// ---- segments -----------------------------------------------------------------------------

static __always_inline u16 ds()
{
	u16 seg;
	asm("movw %%ds,%0" : "=rm"(seg));
	return seg;
}

static __always_inline u16 fs()
{
	u16 seg;
	asm volatile("movw %%fs,%0" : "=rm"(seg));
	return seg;
}

static __always_inline u16 gs()
{
	u16 seg;
	asm volatile("movw %%gs,%0" : "=rm"(seg));
	return seg;
}

static __always_inline void set_fs(u16 seg)
{
	asm volatile("movw %0,%%fs" : : "rm"(seg));
}

static __always_inline void set_gs(u16 seg)
{
	asm volatile("movw %0,%%gs" : : "rm"(seg));
}

// Offsets go in 32-bit registers: 16-bit addressing allows only BX, SI, DI and BP.
static __always_inline u8 rdfs8(u16 off)
{
	u8 v;
	asm volatile("movb %%fs:(%1),%0" : "=q"(v) : "r"(static_cast<u32>(off)) : "memory");
	return v;
}

static __always_inline u16 rdfs16(u16 off)
{
	u16 v;
	asm volatile("movw %%fs:(%1),%0" : "=r"(v) : "r"(static_cast<u32>(off)) : "memory");
	return v;
}

static __always_inline u32 rdfs32(u16 off)
{
	u32 v;
	asm volatile("movl %%fs:(%1),%0" : "=r"(v) : "r"(static_cast<u32>(off)) : "memory");
	return v;
}

static __always_inline void wrfs16(u16 v, u16 off)
{
	asm volatile("movw %0,%%fs:(%1)" : : "r"(v), "r"(static_cast<u32>(off)) : "memory");
}

static __always_inline void wrfs32(u32 v, u16 off)
{
	asm volatile("movl %0,%%fs:(%1)" : : "r"(v), "r"(static_cast<u32>(off)) : "memory");
}

static __always_inline u32 rdgs32(u16 off)
{
	u32 v;
	asm volatile("movl %%gs:(%1),%0" : "=r"(v) : "r"(static_cast<u32>(off)) : "memory");
	return v;
}


// ---- BIOS calls (bioscall.S) -------------------------------------------------------------

// Register block of intcall(), in the order its pusha/popa sequence expects.
struct biosregs {
	union {
		struct { u32 edi, esi, ebp, _esp, ebx, edx, ecx, eax; };
		struct { u16 di, hdi, si, hsi, bp, hbp, _sp, _hsp, bx, hbx, dx, hdx, cx, hcx, ax, hax; };
		struct { u8 dil, dih, edi2, edi3, sil, sih, esi2, esi3, bpl, bph, ebp2, ebp3,
			    _spl, _sph, _esp2, _esp3, bl, bh, ebx2, ebx3, dl, dh, edx2, edx3,
			    cl, ch, ecx2, ecx3, al, ah, eax2, eax3; };
	};
	u16 gs, fs, es, ds;
	u32 eflags;
};
static_assert(sizeof(struct biosregs) == 44);
static_assert(__builtin_offsetof(struct biosregs, eax) == 28);
static_assert(__builtin_offsetof(struct biosregs, gs) == 32);
static_assert(__builtin_offsetof(struct biosregs, eflags) == 40);

constexpr u32 X86_EFLAGS_CF = 1u << 0;
constexpr u32 X86_EFLAGS_AC = 1u << 18;
constexpr u32 X86_EFLAGS_ID = 1u << 21;

// Calls software interrupt int_no with the registers of *in; stores the registers and flags the
// BIOS returned in *out when out is not null.
extern "C" void intcall(u8 int_no, const struct biosregs *in, struct biosregs *out);

// Our segments and a set carry flag, so that a BIOS that ignores the call reports failure
// (regs.cpp).
void initregs(struct biosregs *regs);

// ---- string helpers (string.cpp) ---------------------------------------------------------

extern "C" void *memcpy(void *dst, const void *src, size_t n);
extern "C" void *memset(void *dst, int c, size_t n);
extern "C" int memcmp(const void *a, const void *b, size_t n);
size_t strnlen(const char *s, size_t max);

// ---- console (tty.cpp, printf.cpp) -------------------------------------------------------

extern u16 early_serial_base;
void putchar(int ch);
void puts(const char *s);
int printf(const char *fmt, ...) __printf(1, 2);
int vsprintf(char *buf, size_t size, const char *fmt, va_list args);

// ---- command line (cmdline.cpp) ----------------------------------------------------------

// Value of the last "name=value" word: its length (possibly more than size - 1), -1 when absent.
int cmdline_find_option(const char *name, char *buf, int size);
// True when the line holds name as a whole word; a line above 1 MiB counts as holding every word.
bool cmdline_has_word(const char *name);

// ---- processor (cpu_check.cpp) ------------------------------------------------------------

constexpr int NCAPINTS = 22;   // feature words, numbered as in the decompressor's flags

struct cpu_info {
	int level;          // 3, 4, the CPUID family, or 64 with long mode
	int family;
	int model;
	char vendor[13];
	u32 flags[NCAPINTS];
};
extern struct cpu_info cpu;

// ---- steps of main() ---------------------------------------------------------------------

void console_init();                 // early_serial_console.cpp
[[nodiscard]] int validate_cpu();                  // cpu_check.cpp
void detect_memory();                // memory.cpp
void check_decompression_window();   // memory.cpp
void set_video();                    // video.cpp
[[nodiscard]] int enable_a20();                    // a20.cpp
[[noreturn]] void go_to_protected_mode();  // pm.cpp

extern "C" [[noreturn]] void protected_mode_jump(u32 entry, u32 boot_params_linear);
