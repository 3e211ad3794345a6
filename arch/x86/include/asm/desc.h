// Descriptor tables: IDT gate and GDT segment descriptors with their named field accessors, the
// 32-bit hardware TSS, and the instructions that load and read the tables.
#pragma once

#include <zantor/types.h>

// An IDT gate (8 bytes).
struct gate_desc {
	u16 offset_low;
	u16 segment;
	u8 reserved;
	u8 bits;        // present 7, DPL 5-6, type 0-3
	u16 offset_high;
};
static_assert(sizeof(struct gate_desc) == 8);

constexpr u8 GATE_INTERRUPT = 0xe;
constexpr u8 GATE_TASK = 0x5;

static inline unsigned long gate_offset(const struct gate_desc *g)
{
	return (unsigned long)g->offset_low | ((unsigned long)g->offset_high << 16);
}
static inline unsigned int gate_type(const struct gate_desc *g) { return g->bits & 0xf; }
static inline unsigned int gate_dpl(const struct gate_desc *g) { return (g->bits >> 5) & 3; }
static inline bool gate_present(const struct gate_desc *g) { return g->bits & 0x80; }

static inline struct gate_desc gate_pack(unsigned long offset, u16 segment, u8 type, unsigned int dpl)
{
	struct gate_desc g;
	g.offset_low = (u16)offset;
	g.segment = segment;
	g.reserved = 0;
	g.bits = (u8)(0x80 | (dpl << 5) | type);
	g.offset_high = (u16)(offset >> 16);
	return g;
}

// A GDT segment descriptor (8 bytes).
struct seg_desc {
	u16 limit0;
	u16 base0;
	u8 base1;
	u8 type_bits;   // present 7, DPL 5-6, S 4, type 0-3
	u8 limit1_flags; // limit 16-19 in 0-3, flags (G, D/B, L, AVL) in 4-7
	u8 base2;
};
static_assert(sizeof(struct seg_desc) == 8);

static inline unsigned long seg_desc_base(const struct seg_desc *d)
{
	return (unsigned long)d->base0 | ((unsigned long)d->base1 << 16) | ((unsigned long)d->base2 << 24);
}
static inline unsigned long seg_desc_limit(const struct seg_desc *d)
{
	return (unsigned long)d->limit0 | ((unsigned long)(d->limit1_flags & 0xf) << 16);
}
static inline unsigned int seg_desc_type(const struct seg_desc *d) { return d->type_bits & 0xf; }
static inline void seg_desc_set_type(struct seg_desc *d, unsigned int type)
{
	d->type_bits = (u8)((d->type_bits & 0xf0) | (type & 0xf));
}

// A system descriptor: type_byte as the whole access byte (e.g. 0x89 available 32-bit TSS),
// byte granularity.
static inline struct seg_desc seg_desc_pack_system(unsigned long base, unsigned long limit, u8 type_byte)
{
	struct seg_desc d;
	d.limit0 = (u16)limit;
	d.base0 = (u16)base;
	d.base1 = (u8)(base >> 16);
	d.type_bits = type_byte;
	d.limit1_flags = (u8)((limit >> 16) & 0xf);
	d.base2 = (u8)(base >> 24);
	return d;
}

constexpr unsigned int TSS_TYPE_AVAILABLE = 9;
constexpr unsigned int TSS_TYPE_BUSY = 0xb;

// The 32-bit hardware task-state segment (104 bytes).
struct x86_hw_tss {
	u16 back_link, __blh;
	unsigned long sp0;
	u16 ss0, __ss0h;
	unsigned long sp1;
	u16 ss1, __ss1h;
	unsigned long sp2;
	u16 ss2, __ss2h;
	unsigned long cr3, ip, flags;
	unsigned long ax, cx, dx, bx, sp, bp, si, di;
	u16 es, __esh, cs, __csh, ss, __ssh, ds, __dsh, fs, __fsh, gs, __gsh;
	u16 ldt, __ldth;
	u16 trace, io_bitmap_base;
};
static_assert(sizeof(struct x86_hw_tss) == 104);
static_assert(__builtin_offsetof(struct x86_hw_tss, sp0) == 4);
static_assert(__builtin_offsetof(struct x86_hw_tss, sp1) == 0xc);
static_assert(__builtin_offsetof(struct x86_hw_tss, cr3) == 0x1c);
static_assert(__builtin_offsetof(struct x86_hw_tss, sp) == 0x38);
static_assert(__builtin_offsetof(struct x86_hw_tss, io_bitmap_base) == 0x66);

// The I/O permission bitmap that follows a CPU's TSS: one bit per port (set = refused), plus the
// trailing all-ones byte the CPU may read past the last port. The whole TSS with it is the
// limit of the TSS descriptor.
constexpr unsigned int IO_BITMAP_BYTES = 65536 / 8;
struct tss_io_bitmap {
	u64 prev_sequence;
	u32 prev_max;
	u8 bitmap[IO_BITMAP_BYTES + 4];
	u8 mapall[IO_BITMAP_BYTES + 4];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct tss_io_bitmap io_bitmap;
};
constexpr u16 IO_BITMAP_OFFSET_VALID_MAP = 0x74;
constexpr u16 IO_BITMAP_OFFSET_INVALID = 0x407c;  // past the limit: no port is allowed
static_assert(__builtin_offsetof(struct tss_struct, io_bitmap.bitmap) == IO_BITMAP_OFFSET_VALID_MAP);
static_assert(sizeof(struct tss_struct) == IO_BITMAP_OFFSET_INVALID);

// The operand of LIDT/LGDT/SIDT/SGDT.
struct __attribute__((packed)) desc_ptr {
	u16 size;
	unsigned long address;
};
static_assert(sizeof(struct desc_ptr) == 6);

constexpr u16 GDT_ENTRY_TSS = 16;              // selector 0x80
constexpr u16 GDT_ENTRY_CPUNUMBER = 28;        // selector 0xe3 with RPL 3
constexpr u16 GDT_ENTRY_DOUBLEFAULT_TSS = 31;  // selector 0xf8
constexpr u16 TSS_SELECTOR = GDT_ENTRY_TSS * 8;
constexpr u16 DOUBLEFAULT_TSS_SELECTOR = GDT_ENTRY_DOUBLEFAULT_TSS * 8;
constexpr unsigned long TSS_LIMIT = 0x407b;    // the TSS with its I/O bitmap

// The CPU-number segment: user code reads the CPU number as the limit of selector 0xe3 (LSL),
// so the 20-bit limit is the number and the descriptor is a present DPL 3 32-bit data segment.
static constexpr struct seg_desc seg_desc_pack_cpu_number(unsigned int cpu)
{
	struct seg_desc d = {};
	d.limit0 = (u16)cpu;
	d.type_bits = 0xf5;
	d.limit1_flags = (u8)(0x40 | ((cpu >> 16) & 0xf));
	return d;
}
static_assert(seg_desc_pack_cpu_number(0x12345).limit0 == 0x2345 &&
	      seg_desc_pack_cpu_number(0x12345).limit1_flags == 0x41 &&
	      seg_desc_pack_cpu_number(0x12345).type_bits == 0xf5 &&
	      seg_desc_pack_cpu_number(0x12345).base2 == 0);

static inline void idt_load(const struct desc_ptr *dtr)
{
	__asm__ __volatile__("lidt %0" : : "m"(*dtr));
}
static inline void idt_store(struct desc_ptr *dtr)
{
	__asm__ __volatile__("sidt %0" : "=m"(*dtr));
}
static inline void gdt_store(struct desc_ptr *dtr)
{
	__asm__ __volatile__("sgdt %0" : "=m"(*dtr));
}
static inline void tr_load(u16 sel)
{
	__asm__ __volatile__("ltr %0" : : "rm"(sel) : "memory");
}
static inline u16 tr_store(void)
{
	u16 sel;
	__asm__ __volatile__("str %0" : "=r"(sel));
	return sel;
}
// The segment limit of a selector, or 0 when LSL refuses it.
static inline unsigned long segment_limit(unsigned long sel)
{
	unsigned long limit = 0;
	__asm__ __volatile__("lsll %1, %0\n\tjz 1f\n\txorl %0, %0\n1:" : "+r"(limit) : "r"(sel) : "cc");
	return limit;
}

static inline void gdt_load(const struct desc_ptr *dtr)
{
	__asm__ __volatile__("lgdt %0" : : "m"(*dtr) : "memory");
}
static inline void ldt_load(u16 sel)
{
	__asm__ __volatile__("lldt %0" : : "rm"(sel) : "memory");
}

// The boot CPU's GDT (head code); writable until the per-CPU tables exist.
extern "C" struct seg_desc early_gdt[];

// A CPU's writable GDT (32 entries), and the loads of it and of its alias in the CPU's entry
// area. The head code's table serves until the CPU's set-up moves it into the first page of
// the CPU's entry area (cpu_gdt_move).
constexpr unsigned long CEA_GDT = 0;
struct seg_desc *cpu_gdt_rw(unsigned int cpu);
void cpu_gdt_move(unsigned int cpu);
void load_direct_gdt(unsigned int cpu);
void load_fixmap_gdt(unsigned int cpu);
// A CPU's TSS with its I/O bitmap, in its entry area.
struct tss_struct *cpu_entry_tss(unsigned int cpu);
