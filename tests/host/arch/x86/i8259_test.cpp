// The 8259A driver against a fake pair of PICs: initialisation words, masks, the
// acknowledge step with its EOI order and spurious detection, the probe and suspend/resume.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <asm/i8259.h>
#include <zantor/printk.h>
#include <zantor/printk_ringbuffer.h>

#include "irq_fakes.h"
#include "shim.h"
#include <zantor/irqdesc.h>

namespace {

struct PortEvent {
	char dir;  // 'i' read, 'o' write
	u16 port;
	u8 value;
	bool operator==(const PortEvent &o) const { return dir == o.dir && port == o.port && value == o.value; }
};

std::ostream &operator<<(std::ostream &os, const PortEvent &e)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%c %#x %#x", e.dir, e.port, e.value);
	return os << buf;
}

// One 8259A: initialisation words are taken after ICW1, then data writes set the mask;
// OCW3 picks the register the command port reads back, specific EOIs clear ISR bits.
struct FakePic {
	u8 imr = 0xff, irr = 0, isr = 0;
	bool read_isr = false;
	int icw = 0;  // initialisation words still expected
	std::vector<u8> icws;

	void command(u8 v)
	{
		if (v & 0x10) {
			icws = {v};
			icw = 3;
			read_isr = false;
		} else if ((v & 0x18) == 0x08) {
			if ((v & 0x03) == 0x03)
				read_isr = true;
			else if ((v & 0x03) == 0x02)
				read_isr = false;
		} else if ((v & 0xe0) == 0x60) {
			isr &= (u8)~(1u << (v & 7));
		}
	}
	void data(u8 v)
	{
		if (icw) {
			icws.push_back(v);
			--icw;
		} else {
			imr = v;
		}
	}
};

struct Fake {
	FakePic master, slave;
	u8 elcr[2] = {0, 0};
	bool absent = false;
	std::vector<PortEvent> log;
	std::vector<unsigned long> delays;
} fake;

u8 fake_in(u16 port)
{
	u8 v = 0xff;
	if (!fake.absent) {
		switch (port) {
		case PIC_MASTER_CMD: v = fake.master.read_isr ? fake.master.isr : fake.master.irr; break;
		case PIC_MASTER_IMR: v = fake.master.imr; break;
		case PIC_SLAVE_CMD: v = fake.slave.read_isr ? fake.slave.isr : fake.slave.irr; break;
		case PIC_SLAVE_IMR: v = fake.slave.imr; break;
		case PIC_ELCR1: v = fake.elcr[0]; break;
		case PIC_ELCR2: v = fake.elcr[1]; break;
		}
	}
	fake.log.push_back({'i', port, v});
	return v;
}

void fake_out(u8 v, u16 port)
{
	fake.log.push_back({'o', port, v});
	if (fake.absent)
		return;
	switch (port) {
	case PIC_MASTER_CMD: fake.master.command(v); break;
	case PIC_MASTER_IMR: fake.master.data(v); break;
	case PIC_SLAVE_CMD: fake.slave.command(v); break;
	case PIC_SLAVE_IMR: fake.slave.data(v); break;
	case PIC_ELCR1: fake.elcr[0] = v; break;
	case PIC_ELCR2: fake.elcr[1] = v; break;
	}
}

void fake_delay(unsigned long us) { fake.delays.push_back(us); }

const pic_port_ops fake_ops = {.in = fake_in, .out = fake_out, .delay_us = fake_delay};

// Records of the log ring with exactly this text, and whether each had the debug level.
unsigned int ring_count(const std::string &text)
{
	static char buf[1024];
	printk_info info{};
	prb_record_buffers r;
	u64 seq;
	unsigned int n = 0;

	prb_record_buffers_init(&r, &info, buf, sizeof(buf));
	prb_for_each_record(prb_oldest_seq(prb), prb, seq, &r) {
		if (std::string(buf, info.text_len) == text) {
			EXPECT_EQ(info.level, 7u);
			n++;
		}
	}
	return n;
}

struct I8259 : ::testing::Test {
	void SetUp() override
	{
		shim_printk_clear();
		fake = Fake{};
		pic_ports = &fake_ops;
		legacy_pic = &default_legacy_pic;
		pic_pcat_compat = false;
		cached_irq_mask = 0xffff;
	}
	void TearDown() override
	{
		pic_ports = &native_pic_port_ops;
		legacy_pic = &default_legacy_pic;
	}
	static irq_data line(unsigned int irq)
	{
		irq_data d{};
		d.irq = irq;
		return d;
	}
};

}  // namespace

TEST_F(I8259, InitWritesBothIcwSequencesThenTheCachedMasks)
{
	for (int auto_eoi : {0, 1}) {
		SCOPED_TRACE(auto_eoi);
		fake = Fake{};
		cached_irq_mask = 0xfafb;
		legacy_pic->init(auto_eoi);

		std::vector<PortEvent> want = {
			{'o', 0x21, 0xff},
			{'o', 0x20, 0x11}, {'o', 0x21, 0x30}, {'o', 0x21, 0x04}, {'o', 0x21, (u8)(auto_eoi ? 0x03 : 0x01)},
			{'o', 0xa0, 0x11}, {'o', 0xa1, 0x38}, {'o', 0xa1, 0x02}, {'o', 0xa1, 0x01},
			{'o', 0x21, 0xfb}, {'o', 0xa1, 0xfa},
		};
		EXPECT_EQ(fake.log, want);
		EXPECT_EQ(fake.delays, (std::vector<unsigned long>{2, 2, 2, 2, 2, 2, 2, 2, 100}));
		EXPECT_EQ(fake.master.imr, 0xfb);
		EXPECT_EQ(fake.slave.imr, 0xfa);
	}
}

TEST_F(I8259, AutoEoiMakesTheAcknowledgeAPlainMask)
{
	legacy_pic->init(1);
	irq_data d = line(3);
	cached_irq_mask = 0;
	fake.log.clear();
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(fake.log, (std::vector<PortEvent>{{'o', 0x21, 0x08}}));

	legacy_pic->init(0);
	cached_irq_mask = 0;
	fake.log.clear();
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(fake.log.back(), (PortEvent{'o', 0x20, 0x63}));
}

TEST_F(I8259, MaskAndUnmaskWriteOnlyTheAffectedRegister)
{
	struct Case {
		unsigned int start;
		bool mask;
		unsigned int irq;
		u16 port;
		u8 value;
	} cases[] = {
		{0x0000, true, 9, 0xa1, 0x02},
		{0x0000, true, 3, 0x21, 0x08},
		{0x0000, true, 15, 0xa1, 0x80},
		{0xffff, false, 0, 0x21, 0xfe},
		{0xffff, false, 15, 0xa1, 0x7f},
		{0xffff, false, 2, 0x21, 0xfb},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.irq);
		cached_irq_mask = c.start;
		fake.log.clear();
		if (c.mask)
			legacy_pic->mask(c.irq);
		else
			legacy_pic->unmask(c.irq);
		EXPECT_EQ(fake.log, (std::vector<PortEvent>{{'o', c.port, c.value}}));
	}

	// Lines beyond the two chips touch nothing.
	fake.log.clear();
	legacy_pic->mask(16);
	legacy_pic->unmask(200);
	EXPECT_TRUE(fake.log.empty());
	EXPECT_EQ(cached_irq_mask, 0xfffbu);
}

TEST_F(I8259, AckOfASlaveLineSendsEoiToSlaveThenCascade)
{
	legacy_pic->init(0);
	cached_irq_mask = 0;
	legacy_pic->restore_mask();
	fake.slave.isr = 0x04;   // IRQ 10 in service
	fake.master.isr = 0x04;  // cascade input in service
	fake.log.clear();

	irq_data d = line(10);
	i8259A_chip.irq_mask_ack(&d);
	std::vector<PortEvent> want = {
		{'i', 0xa1, 0x00}, {'o', 0xa1, 0x04}, {'o', 0xa0, 0x62}, {'o', 0x20, 0x62},
	};
	EXPECT_EQ(fake.log, want);
	EXPECT_EQ(fake.slave.isr, 0);
	EXPECT_EQ(fake.master.isr, 0);
	EXPECT_EQ(cached_irq_mask, 0x0400u);
	EXPECT_EQ(atomic_read(&irq_err_count), 0);
}

TEST_F(I8259, SpuriousInterruptIsReportedOnceAndCountedEachTime)
{
	legacy_pic->init(0);
	int errors = atomic_read(&irq_err_count);

	// A masked line whose ISR bit is set is real: no report, no count.
	fake.master.isr = 0x80;
	irq_data d7 = line(7);
	fake.log.clear();
	i8259A_chip.irq_mask_ack(&d7);
	EXPECT_EQ(fake.log[0], (PortEvent{'o', 0x20, 0x0b}));
	EXPECT_EQ(fake.log[1], (PortEvent{'i', 0x20, 0x80}));
	EXPECT_EQ(fake.log[2], (PortEvent{'o', 0x20, 0x0a}));
	EXPECT_EQ(atomic_read(&irq_err_count), errors);
	EXPECT_EQ(ring_count("spurious 8259A interrupt: IRQ7."), 0u);

	fake.master.isr = 0;
	for (int i = 0; i < 3; i++)
		i8259A_chip.irq_mask_ack(&d7);
	EXPECT_EQ(ring_count("spurious 8259A interrupt: IRQ7."), 1u);
	EXPECT_EQ(atomic_read(&irq_err_count), errors + 3);
	// The EOI still goes out, and the chip is left reading the IRR.
	EXPECT_EQ(fake.log.back(), (PortEvent{'o', 0x20, 0x67}));
	EXPECT_FALSE(fake.master.read_isr);

	// Line 15 asks the slave's ISR, and has its own once-only report.
	irq_data d15 = line(15);
	fake.log.clear();
	i8259A_chip.irq_mask_ack(&d15);
	i8259A_chip.irq_mask_ack(&d15);
	EXPECT_EQ(fake.log[0], (PortEvent{'o', 0xa0, 0x0b}));
	EXPECT_EQ(ring_count("spurious 8259A interrupt: IRQ15."), 1u);
	EXPECT_EQ(atomic_read(&irq_err_count), errors + 5);
}

TEST_F(I8259, PendingReadsTheIrrOfTheLinesChip)
{
	legacy_pic->init(0);
	fake.master.irr = 0x01;
	fake.slave.irr = 0x20;
	EXPECT_TRUE(legacy_pic->irq_pending(0));
	EXPECT_FALSE(legacy_pic->irq_pending(1));
	EXPECT_TRUE(legacy_pic->irq_pending(13));
	EXPECT_FALSE(legacy_pic->irq_pending(8));
	EXPECT_FALSE(legacy_pic->irq_pending(16));
}

TEST_F(I8259, ProbeKeepsAnAnsweringPic)
{
	EXPECT_EQ(legacy_pic->probe(), 16);
	EXPECT_TRUE(pic_is_present());
	std::vector<PortEvent> want = {{'o', 0xa1, 0xff}, {'o', 0x21, 0xfb}, {'i', 0x21, 0xfb}};
	EXPECT_EQ(fake.log, want);
	EXPECT_EQ(shim_printk_text(), "");

	// A board that declares itself PC-AT compatible is trusted without touching the ports.
	fake.log.clear();
	fake.absent = true;
	pic_pcat_compat = true;
	EXPECT_EQ(legacy_pic->probe(), 16);
	EXPECT_TRUE(fake.log.empty());
	EXPECT_TRUE(pic_is_present());
}

TEST_F(I8259, ProbeWithoutAPicSwitchesToTheNullRecord)
{
	fake.absent = true;
	EXPECT_EQ(legacy_pic->probe(), 0);
	EXPECT_FALSE(pic_is_present());
	EXPECT_EQ(legacy_pic, &null_legacy_pic);
	EXPECT_EQ(shim_printk_text(), KERN_INFO "Using NULL legacy PIC\n");

	// Every operation of the null record leaves the ports alone.
	fake.log.clear();
	legacy_pic->init(0);
	legacy_pic->mask(9);
	legacy_pic->unmask(9);
	legacy_pic->mask_all();
	legacy_pic->restore_mask();
	legacy_pic->make_irq(3);
	EXPECT_FALSE(legacy_pic->irq_pending(3));
	EXPECT_EQ(legacy_pic->probe(), 0);
	EXPECT_EQ(legacy_pic->nr_legacy_irqs, 0);
	EXPECT_EQ(i8259A_suspend(), 0);
	i8259A_resume();
	i8259A_shutdown();
	EXPECT_TRUE(fake.log.empty());
	EXPECT_EQ(legacy_pic->chip, &dummy_irq_chip);
}

TEST_F(I8259, SuspendResumeKeepsTheEdgeLevelRegisters)
{
	legacy_pic->init(1);
	cached_irq_mask = 0xbefa;
	fake.elcr[0] = 0xff;
	fake.elcr[1] = 0xff;
	ASSERT_EQ(i8259A_suspend(), 0);

	// The firmware leaves the chips blank across the sleep.
	fake.master = FakePic{};
	fake.slave = FakePic{};
	fake.elcr[0] = fake.elcr[1] = 0;
	i8259A_resume();
	EXPECT_EQ(fake.master.icws, (std::vector<u8>{0x11, 0x30, 0x04, 0x03}));
	EXPECT_EQ(fake.slave.icws, (std::vector<u8>{0x11, 0x38, 0x02, 0x01}));
	EXPECT_EQ(fake.master.imr, 0xfa);
	EXPECT_EQ(fake.slave.imr, 0xbe);
	EXPECT_EQ(fake.elcr[0], 0xf8);
	EXPECT_EQ(fake.elcr[1], 0xde);

	i8259A_shutdown();
	EXPECT_EQ(fake.master.imr, 0xff);
	EXPECT_EQ(fake.slave.imr, 0xff);
}

TEST_F(I8259, ChipOperationsProgramTheMasks)
{
	EXPECT_STREQ(i8259A_chip.name, "XT-PIC");
	cached_irq_mask = 0xffff;
	irq_data d = line(12);
	i8259A_chip.irq_unmask(&d);
	EXPECT_EQ(fake.slave.imr, 0xef);
	i8259A_chip.irq_disable(&d);
	EXPECT_EQ(fake.slave.imr, 0xff);
	legacy_pic->mask_all();
	cached_irq_mask = 0x00fe;
	legacy_pic->restore_mask();
	EXPECT_EQ(fake.master.imr, 0xfe);
	EXPECT_EQ(fake.slave.imr, 0x00);
}

TEST_F(I8259, MakeIrqHandsTheLineToTheLevelFlowOnThePic)
{
	fake_irq_reset();
	pic_ports = &fake_ops;
	ASSERT_EQ(irq_alloc_descs(5, 5, 1, 0), 5);
	irq_set_chip_and_handler(5, &fake_chip, handle_edge_irq);

	legacy_pic->make_irq(5);
	irq_data *d = irq_get_irq_data(5);
	ASSERT_NE(d, nullptr);
	irq_descriptor *desc = irq_data_to_desc(d);
	EXPECT_EQ(d->chip, &i8259A_chip);
	EXPECT_EQ(desc->handle_irq, handle_level_irq);
	EXPECT_TRUE(irq_settings_is_level(desc));
	EXPECT_EQ(desc->depth, 1u);  // descriptors start disabled; make_irq's disable/enable pair is balanced
}
