// The legacy pair of cascaded 8259A interrupt controllers: the operations record the rest of
// the kernel drives them through, the "XT-PIC" chip, and the port accessor tests replace.
#pragma once

#include <zantor/atomic.h>
#include <zantor/irq.h>
#include <zantor/types.h>

constexpr u16 PIC_MASTER_CMD = 0x20;
constexpr u16 PIC_MASTER_IMR = 0x21;
constexpr u16 PIC_SLAVE_CMD = 0xa0;
constexpr u16 PIC_SLAVE_IMR = 0xa1;
// Edge/level control registers, one bit per line (lines 0-7, 8-15).
constexpr u16 PIC_ELCR1 = 0x4d0;
constexpr u16 PIC_ELCR2 = 0x4d1;
// The slave hangs on master input 2.
constexpr unsigned int PIC_CASCADE_IR = 2;
constexpr u8 ISA_IRQ_VECTOR_BASE = 0x30;
constexpr unsigned int NR_IRQS_LEGACY = 16;

// Port access and the short settle delays between writes; the native record uses the
// port instructions and the calibrated delay.
struct pic_port_ops {
	u8 (*in)(u16 port);
	void (*out)(u8 value, u16 port);
	void (*delay_us)(unsigned long usecs);
};
extern const struct pic_port_ops native_pic_port_ops;
extern const struct pic_port_ops *pic_ports;

// What the kernel can do with the legacy PIC; `legacy_pic` points to the 8259 record or,
// when the probe finds no PIC, to the null record whose operations do nothing.
struct legacy_pic {
	int nr_legacy_irqs;
	const struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};
extern struct legacy_pic *legacy_pic;
extern struct legacy_pic default_legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct irq_chip i8259A_chip;

// Cached masks: low byte master, high byte slave; a set bit is a masked line.
extern unsigned int cached_irq_mask;
// Interrupts that arrived on a line not really in service.
extern atomic_t irq_err_count;
// Set by the firmware configuration code when the board declares itself PC-AT compatible;
// the probe then trusts that a PIC is present.
extern bool pic_pcat_compat;

[[nodiscard]] bool pic_is_present(void);

// System-suspend hooks: save the edge/level registers, re-initialise and restore them,
// and mask everything on the way down.
[[nodiscard]] int i8259A_suspend(void);
void i8259A_resume(void);
void i8259A_shutdown(void);

void mask_8259A_irq(unsigned int irq);
void unmask_8259A_irq(unsigned int irq);
