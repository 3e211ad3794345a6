// Local APIC register offsets and the bit fields of the registers this kernel programs.
#pragma once

#include <zantor/types.h>

constexpr u32 APIC_DEFAULT_PHYS_BASE = 0xfee00000;

constexpr u32 APIC_ID = 0x20;
constexpr u32 APIC_LVR = 0x30;
constexpr u32 APIC_TASKPRI = 0x80;
constexpr u32 APIC_EOI = 0xb0;
constexpr u32 APIC_LDR = 0xd0;
constexpr u32 APIC_DFR = 0xe0;
constexpr u32 APIC_SPIV = 0xf0;
constexpr u32 APIC_ISR = 0x100;
constexpr u32 APIC_TMR = 0x180;
constexpr u32 APIC_IRR = 0x200;
constexpr u32 APIC_ESR = 0x280;
constexpr u32 APIC_LVTCMCI = 0x2f0;
constexpr u32 APIC_ICR = 0x300;
constexpr u32 APIC_ICR2 = 0x310;
constexpr u32 APIC_LVTT = 0x320;
constexpr u32 APIC_LVTTHMR = 0x330;
constexpr u32 APIC_LVTPC = 0x340;
constexpr u32 APIC_LVT0 = 0x350;
constexpr u32 APIC_LVT1 = 0x360;
constexpr u32 APIC_LVTERR = 0x370;
// Timer registers and the timer LVT's mode bits.
constexpr u32 APIC_TMICT = 0x380;
constexpr u32 APIC_TMCCT = 0x390;
constexpr u32 APIC_TDCR = 0x3e0;
constexpr u32 APIC_LVT_TIMER_PERIODIC = 0x20000;
constexpr u32 APIC_LVT_TIMER_TSCDEADLINE = 0x40000;
constexpr u32 APIC_LVT_TIMER_BASE_DIV = 0x80000;

// ICR low word.
constexpr u32 APIC_DEST_LOGICAL = 0x800;
constexpr u32 APIC_DEST_PHYSICAL = 0x000;
constexpr u32 APIC_ICR_BUSY = 0x1000;
constexpr u32 APIC_DM_FIXED = 0x000;
constexpr u32 APIC_DM_NMI = 0x400;
constexpr u32 APIC_DM_INIT = 0x500;
constexpr u32 APIC_DM_STARTUP = 0x600;
constexpr u32 APIC_DM_EXTINT = 0x700;
constexpr u32 APIC_INT_ASSERT = 0x4000;
constexpr u32 APIC_INT_LEVELTRIG = 0x8000;
constexpr u32 APIC_DEST_SELF = 0x40000;
constexpr u32 APIC_DEST_ALLINC = 0x80000;
constexpr u32 APIC_DEST_ALLBUT = 0xc0000;
constexpr u32 APIC_LVT_MASKED = 0x10000;
constexpr u32 APIC_SPIV_APIC_ENABLED = 0x100;
constexpr u32 APIC_SPIV_FOCUS_DISABLED = 0x200;

static inline u32 apic_icr_dest_field(u32 dest) { return dest << 24; }
static inline u32 apic_lvr_version(u32 lvr) { return lvr & 0xff; }
static inline u32 apic_lvr_maxlvt(u32 lvr) { return (lvr >> 16) & 0xff; }
// The IRR/ISR/TMR word that holds a vector's bit.
static inline u32 apic_vector_reg(u32 base, unsigned int vector) { return base + (vector / 32) * 0x10; }
static inline u32 apic_vector_bit(unsigned int vector) { return 1u << (vector % 32); }

// Extended LVT entries (offset 0..3) at 0x500 + 0x10 x offset.
constexpr unsigned int APIC_EILVT_NR_MAX = 4;
static inline unsigned long APIC_EILVTn(unsigned int n) { return 0x500 + 0x10 * (unsigned long)n; }

// MSI address fields of the local APIC layout.
constexpr u32 MSI_ADDR_BASE_LO = 0xfee00000;
constexpr u32 MSI_ADDR_DEST_MODE_LOGICAL = 0x4;
