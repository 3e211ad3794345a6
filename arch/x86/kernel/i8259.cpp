// Driver for the two cascaded 8259A PICs: masking, the acknowledge step with spurious
// detection, initialisation, the presence probe and the suspend/resume register saves.
#include <asm/delay.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <zantor/interrupt.h>
#include <zantor/irq.h>
#include <zantor/printk.h>
#include <zantor/spinlock.h>

static u8 native_pic_in(u16 port) { return inb(port); }
static void native_pic_out(u8 value, u16 port) { outb(value, port); }
static void native_pic_delay(unsigned long usecs) { udelay(usecs); }

const struct pic_port_ops native_pic_port_ops = {
	.in = native_pic_in,
	.out = native_pic_out,
	.delay_us = native_pic_delay,
};
const struct pic_port_ops *pic_ports = &native_pic_port_ops;

static DEFINE_RAW_SPINLOCK(pic_lock);
unsigned int cached_irq_mask = 0xffff;
atomic_t irq_err_count;
bool pic_pcat_compat;
static int i8259A_auto_eoi;
// Lines whose spurious interrupt has already been reported.
static unsigned int spurious_irq_mask;
static u8 saved_elcr[2];

static u8 pic_in(u16 port) { return pic_ports->in(port); }
static void pic_out(u8 value, u16 port) { pic_ports->out(value, port); }
// Old chipsets need time between accesses to recover.
static void pic_out_slow(u8 value, u16 port)
{
	pic_ports->out(value, port);
	pic_ports->delay_us(2);
}

static u8 master_mask(void) { return (u8)cached_irq_mask; }
static u8 slave_mask(void) { return (u8)(cached_irq_mask >> 8); }

void mask_8259A_irq(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&pic_lock, flags);
	cached_irq_mask |= 1u << irq;
	if (irq & 8)
		pic_out(slave_mask(), PIC_SLAVE_IMR);
	else
		pic_out(master_mask(), PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

void unmask_8259A_irq(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&pic_lock, flags);
	cached_irq_mask &= ~(1u << irq);
	if (irq & 8)
		pic_out(slave_mask(), PIC_SLAVE_IMR);
	else
		pic_out(master_mask(), PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void mask_8259A_irq_data(struct irq_data *data) { mask_8259A_irq(data->irq); }
static void unmask_8259A_irq_data(struct irq_data *data) { unmask_8259A_irq(data->irq); }

// Whether the line is really in service: switch the command port to the ISR, read it,
// and switch back to the IRR, the default read-back.
static bool i8259A_irq_real(unsigned int irq)
{
	u8 bit = (u8)(1u << (irq & 7));
	u16 cmd = (irq & 8) ? PIC_SLAVE_CMD : PIC_MASTER_CMD;

	pic_out(0x0b, cmd);
	bool real = pic_in(cmd) & bit;
	pic_out(0x0a, cmd);
	return real;
}

// The flow handler's acknowledge step: mask the line and send specific EOIs, to the slave
// first and then to the master's cascade input for lines 8-15.
static void pic_mask_ack(struct irq_data *data)
{
	unsigned int irq = data->irq;
	if (irq >= NR_IRQS_LEGACY)
		return;
	unsigned int irqmask = 1u << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&pic_lock, flags);
	// A line already masked can still deliver one interrupt the chip latched before the
	// mask, or a glitch that nobody raised; only the ISR tells them apart.
	if ((cached_irq_mask & irqmask) && !i8259A_irq_real(irq)) {
		if (!(spurious_irq_mask & irqmask)) {
			printk_deferred_emit(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", (int)irq);
			spurious_irq_mask |= irqmask;
		}
		atomic_inc(&irq_err_count);
	}
	cached_irq_mask |= irqmask;
	if (irq & 8) {
		(void)pic_in(PIC_SLAVE_IMR);  // the read lets the chip settle after the interrupt
		pic_out(slave_mask(), PIC_SLAVE_IMR);
		pic_out((u8)(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		pic_out((u8)(0x60 + PIC_CASCADE_IR), PIC_MASTER_CMD);
	} else {
		(void)pic_in(PIC_MASTER_IMR);
		pic_out(master_mask(), PIC_MASTER_IMR);
		pic_out((u8)(0x60 + irq), PIC_MASTER_CMD);
	}
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = mask_8259A_irq_data,
	.irq_mask = mask_8259A_irq_data,
	.irq_mask_ack = pic_mask_ack,
	.irq_unmask = unmask_8259A_irq_data,
};

static void mask_8259A(void)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&pic_lock, flags);
	pic_out(0xff, PIC_MASTER_IMR);
	pic_out(0xff, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void unmask_8259A(void)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&pic_lock, flags);
	pic_out(master_mask(), PIC_MASTER_IMR);
	pic_out(slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void init_8259A(int auto_eoi)
{
	unsigned long flags;

	i8259A_auto_eoi = auto_eoi;
	raw_spin_lock_irqsave(&pic_lock, flags);
	pic_out(0xff, PIC_MASTER_IMR);
	pic_out_slow(0x11, PIC_MASTER_CMD);  // ICW1: edge, cascade, ICW4 follows
	pic_out_slow(ISA_IRQ_VECTOR_BASE, PIC_MASTER_IMR);
	pic_out_slow(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	pic_out_slow(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);
	pic_out_slow(0x11, PIC_SLAVE_CMD);
	pic_out_slow(ISA_IRQ_VECTOR_BASE + 8, PIC_SLAVE_IMR);
	pic_out_slow(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	// The slave never uses auto-EOI: its EOI must come after the master's cascade EOI.
	pic_out_slow(0x01, PIC_SLAVE_IMR);
	// With auto-EOI the chip needs no acknowledge beyond the mask.
	i8259A_chip.irq_mask_ack = auto_eoi ? mask_8259A_irq_data : pic_mask_ack;
	pic_ports->delay_us(100);
	pic_out(master_mask(), PIC_MASTER_IMR);
	pic_out(slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static int i8259A_irq_pending(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return 0;
	unsigned long flags;
	raw_spin_lock_irqsave(&pic_lock, flags);
	u16 cmd = (irq & 8) ? PIC_SLAVE_CMD : PIC_MASTER_CMD;
	int pending = (pic_in(cmd) >> (irq & 7)) & 1;
	raw_spin_unlock_irqrestore(&pic_lock, flags);
	return pending;
}

// Turns a line back into a PIC line with the level flow handler; moving it out of the
// I/O APIC's line set and assigning its legacy vector belong to the vector code.
static void make_8259A_irq(unsigned int irq)
{
	if (irq >= NR_IRQS_LEGACY)
		return;
	(void)disable_irq_nosync(irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	irq_set_status_flags(irq, IRQ_LEVEL);
	enable_irq(irq);
}

static int probe_8259A(void)
{
	if (pic_pcat_compat)
		return legacy_pic->nr_legacy_irqs;

	unsigned long flags;
	raw_spin_lock_irqsave(&pic_lock, flags);
	pic_out(0xff, PIC_SLAVE_IMR);
	// Everything masked but the cascade: a real mask register reads back what was written,
	// an empty bus floats to something else.
	u8 probe = 0xff & ~(1u << PIC_CASCADE_IR);
	pic_out(probe, PIC_MASTER_IMR);
	u8 back = pic_in(PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
	if (back != probe) {
		pr_info("Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	return legacy_pic->nr_legacy_irqs;
}

bool pic_is_present(void) { return legacy_pic == &default_legacy_pic; }

int i8259A_suspend(void)
{
	if (!pic_is_present())
		return 0;
	// Lines 0-2, 8 and 13 are always edge triggered; their bits are reserved.
	saved_elcr[0] = pic_in(PIC_ELCR1) & 0xf8;
	saved_elcr[1] = pic_in(PIC_ELCR2) & 0xde;
	return 0;
}

void i8259A_resume(void)
{
	if (!pic_is_present())
		return;
	init_8259A(i8259A_auto_eoi);
	pic_out(saved_elcr[0], PIC_ELCR1);
	pic_out(saved_elcr[1], PIC_ELCR2);
}

void i8259A_shutdown(void)
{
	if (!pic_is_present())
		return;
	// Leave nothing for the next kernel or the firmware to receive.
	pic_out(0xff, PIC_MASTER_IMR);
	pic_out(0xff, PIC_SLAVE_IMR);
}

static void legacy_pic_noop(void) {}
static void legacy_pic_uint_noop(unsigned int) {}
static void legacy_pic_int_noop(int) {}
static int legacy_pic_no_irqs(void) { return 0; }
static int legacy_pic_irq_pending_noop(unsigned int) { return 0; }

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	.chip = &dummy_irq_chip,
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_no_irqs,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;
