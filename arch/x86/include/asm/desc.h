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

// The operand of LIDT/LGDT/SIDT/SGDT.
struct __attribute__((packed)) desc_ptr {
	u16 size;
	unsigned long address;
};
static_assert(sizeof(struct desc_ptr) == 6);

constexpr u16 GDT_ENTRY_TSS = 16;              // selector 0x80
constexpr u16 GDT_ENTRY_DOUBLEFAULT_TSS = 31;  // selector 0xf8
constexpr u16 TSS_SELECTOR = GDT_ENTRY_TSS * 8;
constexpr u16 DOUBLEFAULT_TSS_SELECTOR = GDT_ENTRY_DOUBLEFAULT_TSS * 8;
constexpr unsigned long TSS_LIMIT = 0x407b;    // the TSS with its I/O bitmap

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

// The boot CPU's GDT (head code); writable until the per-CPU tables exist.
extern "C" struct seg_desc early_gdt[];
