// Per-CPU data on x86-32: each CPU's copy of the per-CPU section is reached through %fs, whose
// segment base is that CPU's offset from the link-time section (GDT entry 27, selector 0xD8).
// GCC's named address spaces exist only in C, so the accessors are small inline-asm templates.
#pragma once

#include <zantor/compiler.h>
#include <zantor/irqflags.h>
#include <zantor/types.h>

// Linked at kernel addresses; start-up copies it into every possible CPU's unit.
#define PER_CPU_SECTION_NAME ".data..percpu"
#define __percpu_section __attribute__((section(PER_CPU_SECTION_NAME)))

// GDT entry of the per-CPU segment: flat 4 GiB read/write data, ring 0, base = the CPU's offset.
constexpr unsigned int GDT_ENTRY_PERCPU = 27;
constexpr u8 PERCPU_SEG_ACCESS = 0x93;  // present, DPL 0, data, read/write, accessed
constexpr u8 PERCPU_SEG_FLAGS = 0xc;    // 4 KiB granularity, 32-bit

extern "C" char __per_cpu_start[], __per_cpu_end[];

// An address computation the compiler may not reason about: per-CPU pointers lie outside the
// object they were derived from.
static __always_inline unsigned long percpu_hide(unsigned long addr)
{
	__asm__("" : "+r"(addr));
	return addr;
}

template <typename T>
static __always_inline T percpu_fs_read(const T &var)
{
	if constexpr (sizeof(T) == 1) {
		u8 v;
		__asm__ __volatile__("movb %%fs:%1, %0" : "=q"(v) : "m"(var));
		return __builtin_bit_cast(T, v);
	} else if constexpr (sizeof(T) == 2) {
		u16 v;
		__asm__ __volatile__("movw %%fs:%1, %0" : "=r"(v) : "m"(var));
		return __builtin_bit_cast(T, v);
	} else if constexpr (sizeof(T) == 4) {
		u32 v;
		__asm__ __volatile__("movl %%fs:%1, %0" : "=r"(v) : "m"(var));
		return __builtin_bit_cast(T, v);
	} else {
		// No single instruction: keep interrupts on this CPU out while the copy is read.
		u32 off;
		__asm__ __volatile__("movl %%fs:this_cpu_off, %0" : "=r"(off));
		unsigned long flags = arch_local_save_flags();
		arch_local_irq_disable();
		T v = *(const volatile T *)percpu_hide((unsigned long)&var + off);
		arch_local_irq_restore(flags);
		return v;
	}
}

template <typename T>
static __always_inline void percpu_fs_write(T &var, T val)
{
	if constexpr (sizeof(T) == 1) {
		__asm__ __volatile__("movb %1, %%fs:%0" : "+m"(var) : "qi"(__builtin_bit_cast(u8, val)));
	} else if constexpr (sizeof(T) == 2) {
		__asm__ __volatile__("movw %1, %%fs:%0" : "+m"(var) : "ri"(__builtin_bit_cast(u16, val)));
	} else if constexpr (sizeof(T) == 4) {
		__asm__ __volatile__("movl %1, %%fs:%0" : "+m"(var) : "ri"(__builtin_bit_cast(u32, val)));
	} else {
		u32 off;
		__asm__ __volatile__("movl %%fs:this_cpu_off, %0" : "=r"(off));
		unsigned long flags = arch_local_save_flags();
		arch_local_irq_disable();
		*(volatile T *)percpu_hide((unsigned long)&var + off) = val;
		arch_local_irq_restore(flags);
	}
}

// One read-modify-write instruction: safe against interrupts on the same CPU.
template <typename T>
static __always_inline void percpu_fs_add(T &var, T val)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "per-CPU add needs 1, 2 or 4 bytes");
	if constexpr (sizeof(T) == 1)
		__asm__ __volatile__("addb %1, %%fs:%0" : "+m"(var) : "qi"((u8)val) : "cc");
	else if constexpr (sizeof(T) == 2)
		__asm__ __volatile__("addw %1, %%fs:%0" : "+m"(var) : "ri"((u16)val) : "cc");
	else
		__asm__ __volatile__("addl %1, %%fs:%0" : "+m"(var) : "ri"((u32)val) : "cc");
}

// The running CPU's offset, read through its own segment.
static __always_inline unsigned long percpu_this_offset(void)
{
	unsigned long off;
	__asm__ __volatile__("movl %%fs:this_cpu_off, %0" : "=r"(off));
	return off;
}

// Loads the per-CPU selector again so that the CPU takes a changed descriptor base.
static inline void percpu_segment_reload(void)
{
	__asm__ __volatile__("movl %0, %%fs" : : "r"(0xD8u) : "memory");
}
