// The interrupt descriptor table and the start-up records that fill it.
#pragma once

#include <asm/desc.h>

constexpr unsigned int IDT_ENTRIES = 256;

// Gate bits: stack index 0-2, type 8-12, DPL 13-14, present 15.
constexpr u16 IDT_BITS_INTR = 0x8000 | (GATE_INTERRUPT << 8);
constexpr u16 IDT_BITS_TASK = 0x8000 | (GATE_TASK << 8);
constexpr u16 IDT_BITS_DPL3 = 3 << 13;

struct idt_gate_record {
	u32 vector;
	u32 selector;
	u16 bits;
	u32 handler;
};

static inline unsigned int idt_bits_type(u16 bits) { return (bits >> 8) & 0x1f; }
static inline unsigned int idt_bits_dpl(u16 bits) { return (bits >> 13) & 3; }

extern struct gate_desc idt_table[IDT_ENTRIES];
