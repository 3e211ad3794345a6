// The printk entry and the record store: level prefixes, continuation lines, device messages,
// size limits and truncation, nesting, deferred output, console line prefixes, level
// suppression, dropped-records notices and the console-lock hand-over between two threads.
#include <atomic>
#include <chrono>

#include <zantor/irq_work.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>

#include "log_test_console.h"

#include <gtest/gtest.h>

namespace {

using printk = log_fixture;

ring_record newest(void)
{
	return ring_read(prb, prb_upcoming_seq(prb) - 1);
}

// The newest record once closed: an open (committed) record is not readable yet.
ring_record newest_closed(void)
{
	emit("\n");
	return ring_read(prb, prb_upcoming_seq(prb) - 2);
}

struct prefix_row {
	const char *fmt;
	int level;
	const char *text;
};

TEST_F(printk, LevelPrefixRows)
{
	const prefix_row rows[] = {
		{ KERN_WARNING KERN_ERR "both\n", 4, "both" },
		{ KERN_ERR "error\n", 3, "error" },
		{ "plain\n", 4, "plain" },
		{ KERN_NOTICE "\001zkept\n", 5, "\001zkept" },
		{ KERN_INFO KERN_CONT "c\n", 6, "c" },
	};
	for (const auto &row : rows) {
		emit("%s", row.fmt);
		ring_record rec = newest();
		ASSERT_TRUE(rec.ok) << row.fmt;
		EXPECT_EQ(rec.info.level, row.level) << row.fmt;
		EXPECT_EQ(rec.text, row.text) << row.fmt;
	}
}

TEST_F(printk, ContinuationExtendsOnlyTheSameCallersOpenRecord)
{
	emit(KERN_INFO "abc");
	EXPECT_EQ(emit(KERN_CONT "def\n"), 3);
	ring_record rec = newest();
	EXPECT_EQ(rec.text, "abcdef");
	EXPECT_TRUE(rec.info.flags & LOG_NEWLINE);
	EXPECT_FALSE(rec.info.flags & LOG_CONT);

	emit(KERN_INFO "abc");
	preempt_count_add(HARDIRQ_OFFSET);  // another caller: this CPU in interrupt context
	emit(KERN_CONT "def\n");
	preempt_count_sub(HARDIRQ_OFFSET);
	rec = newest();
	EXPECT_EQ(rec.text, "def");
	EXPECT_TRUE(rec.info.flags & LOG_CONT);
	EXPECT_EQ(rec.info.caller_id, 0x80000000u);
	rec = ring_read(prb, rec.seq - 1);
	EXPECT_EQ(rec.text, "abc");
	EXPECT_EQ(rec.info.caller_id, 0u);
}

TEST_F(printk, DeviceMessagesAreAlwaysComplete)
{
	dev_printk_info dev{};
	strcpy(dev.subsystem, "pci");
	strcpy(dev.device, "+pci:0000:00:01.0");

	emit_level(LOGLEVEL_DEFAULT, &dev, KERN_INFO "no newline");
	ring_record rec = newest();
	EXPECT_TRUE(rec.info.flags & LOG_NEWLINE);
	EXPECT_STREQ(rec.info.dev_info.device, "+pci:0000:00:01.0");
	emit(KERN_CONT "more\n");
	rec = newest();
	EXPECT_EQ(rec.text, "more");
	EXPECT_TRUE(rec.info.flags & LOG_CONT);
}

TEST_F(printk, LongMessageIsCutTo1023Bytes)
{
	std::string big(2000, 'x');
	EXPECT_EQ(emit("%s", big.c_str()), 1023);
	EXPECT_EQ(newest_closed().text, std::string(1023, 'x'));
}

TEST_F(printk, MessageWithoutRoomIsTruncatedAndMarked)
{
	test_ring small(11, 4);  // 2 KiB: a 1,024-byte reservation exceeds half of it
	prb = &small.rb;
	std::string big(1023, 'y');
	int len = emit("%s", big.c_str());
	ring_record rec = newest_closed();
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(len, (int)rec.text.size());
	EXPECT_EQ(rec.text, std::string(500, 'y') + "<truncated>");
}

TEST_F(printk, FifthNestedStoreIsDropped)
{
	u8 *nesting = log_recursion_counter();
	*nesting = 3;
	EXPECT_EQ(emit("fourth\n"), 6);
	*nesting = 4;
	EXPECT_EQ(emit("fifth\n"), 0);
	*nesting = 0;
	EXPECT_EQ(newest().text, "fourth");
}

TEST_F(printk, SuppressedLogDropsEverything)
{
	printk_suppressed = 1;
	EXPECT_EQ(emit("gone\n"), 0);
	printk_suppressed = 0;
	EXPECT_EQ(prb_upcoming_seq(prb), 0u);
}

TEST_F(printk, MessageDelayStillStores)
{
	printk_delay_msec = 2;
	EXPECT_EQ(emit("slow\n"), 4);
	printk_delay_msec = 0;
	EXPECT_EQ(newest().text, "slow");
}

TEST_F(printk, SchedulerLevelNeverFlushesInTheCaller)
{
	capture_console &cap = capture("cap", 0, CON_PRINTBUFFER);
	register_console(&cap.con);
	printk_percpu_data_ready_flag = true;
	cap.lines.clear();

	emit_level(LOGLEVEL_SCHED, nullptr, "deferred\n");
	EXPECT_EQ(cap.all(), "");
	local_irq_disable();
	irq_work_run();
	local_irq_enable();
	EXPECT_EQ(cap.all(), "[    0.000000] deferred\n");
}

TEST_F(printk, ConsoleLinesCarryAPrefixPerLine)
{
	capture_console &cap = capture("cap", 0, 0);
	register_console(&cap.con);
	emit(KERN_WARNING "one\ntwo\n");
	EXPECT_EQ(cap.all(), "[    0.000000] one\n[    0.000000] two\n");

	cap.lines.clear();
	console_msg_format_syslog = true;
	emit(KERN_ERR "three\n");
	EXPECT_EQ(cap.all(), "<3>[    0.000000] three\n");
}

TEST_F(printk, LevelAtConsoleLevelAdvancesUnprinted)
{
	capture_console &cap = capture("cap", 0, 0);
	register_console(&cap.con);
	emit(KERN_DEBUG "quiet\n");
	EXPECT_EQ(cap.all(), "");
	EXPECT_EQ(cap.con.seq, prb_end_seq(prb));

	ignore_loglevel = true;
	emit(KERN_DEBUG "loud\n");
	EXPECT_EQ(cap.all(), "[    0.000000] loud\n");
}

TEST_F(printk, LostRecordsAreAnnouncedBeforeTheNextLine)
{
	test_ring small(9, 4);
	prb = &small.rb;
	capture_console &cap = capture("cap", 0, 0);
	register_console(&cap.con);
	cap.con.flags &= ~CON_ENABLED;
	for (int i = 0; i < 40; i++)
		emit("m%d\n", i);
	u64 tail = prb_oldest_seq(prb);
	ASSERT_GE(tail, 5u);
	cap.lines.clear();
	cap.con.seq = tail - 5;
	cap.con.flags |= CON_ENABLED;
	ASSERT_TRUE(console_trylock());
	console_unlock();
	std::string out = cap.all();
	EXPECT_EQ(out.rfind("** 5 printk messages dropped **\n[    0.000000] m", 0), 0u) << out;
}

// Thread A prints pending records under the console lock; B stores a message meanwhile and
// spins for the lock. A hands over after its current record and does not release; B prints
// everything else, its own message included.
std::atomic<bool> b_took_a_spin_lock;
std::thread::id b_thread;

void note_b_spin_lock(raw_spinlock_t *)
{
	if (std::this_thread::get_id() == b_thread)
		b_took_a_spin_lock = true;
}

TEST_F(printk, ConsoleLockIsHandedOverToASpinningWaiter)
{
	capture_console &cap = capture("cap", 0, 0);
	register_console(&cap.con);
	shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
	cap.con.flags &= ~CON_ENABLED;
	for (int i = 0; i < 5; i++)
		emit("pending %d\n", i);
	cap.con.flags |= CON_ENABLED;
	cap.lines.clear();

	std::atomic<bool> go{false};
	b_took_a_spin_lock = false;
	std::thread b([&] {
		shim_set_cpu(1);
		while (!go)
			std::this_thread::yield();
		emit("from b\n");
	});
	b_thread = b.get_id();
	shim_spin_lock_hook = note_b_spin_lock;
	cap.on_write = [](capture_console *self) {
		if (self->lines.size() != 1)
			return;
		while (!b_took_a_spin_lock)
			std::this_thread::yield();
		// B registers as waiter right after taking the owner lock.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	};

	ASSERT_TRUE(console_trylock());
	go = true;
	console_unlock();
	b.join();
	shim_spin_lock_hook = nullptr;
	cap.on_write = nullptr;

	ASSERT_EQ(cap.lines.size(), 6u);
	EXPECT_EQ(cap.lines[0].writer, std::this_thread::get_id());
	for (size_t i = 1; i < cap.lines.size(); i++)
		EXPECT_EQ(cap.lines[i].writer, b_thread) << cap.lines[i].text;
	EXPECT_EQ(cap.lines[5].text, "[    0.000000] from b\n");
	ASSERT_TRUE(console_trylock());  // B released it
	console_unlock();
}

} // namespace

namespace {

struct flush_row {
	int prio;
	bool legacy, nbcon, boot, kthreads, deferred, offload_blocked, panic_sync;
	bool nbcon_atomic, nbcon_offload, legacy_direct, legacy_offload;
};

TEST_F(printk, FlushDecisionRows)
{
	const flush_row rows[] = {
		// prio            lgcy  nbcon  boot   kthr   defer  block  psync   atomic offl   direct defer
		{ NBCON_PRIO_NORMAL, true, false, false, false, false, false, false, false, false, true, false },
		{ NBCON_PRIO_NORMAL, true, false, false, false, true, false, false, false, false, false, true },
		{ NBCON_PRIO_NORMAL, true, false, false, false, true, true, false, false, false, false, false },
		{ NBCON_PRIO_NORMAL, false, true, false, true, false, false, false, false, true, false, false },
		{ NBCON_PRIO_NORMAL, false, true, false, true, false, true, false, true, false, false, false },
		{ NBCON_PRIO_NORMAL, false, true, true, false, false, false, false, false, false, true, false },
		{ NBCON_PRIO_EMERGENCY, true, true, false, true, false, false, false, true, false, true, false },
		{ NBCON_PRIO_PANIC, true, true, false, false, false, false, false, true, false, false, false },
		{ NBCON_PRIO_PANIC, true, true, false, false, false, false, true, true, false, true, false },
		{ NBCON_PRIO_PANIC, true, false, false, false, true, false, false, false, false, false, false },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const flush_row &row = rows[i];
		console_flush_type ft;

		have_legacy_console = row.legacy;
		have_nbcon_console = row.nbcon;
		have_boot_console = row.boot;
		printk_kthreads_running = row.kthreads;
		printk_offload_blocked = row.offload_blocked;
		legacy_allow_panic_sync = row.panic_sync;
		if (row.deferred)
			printk_defer_section_enter();
		printk_get_console_flush_type_prio(&ft, row.prio);
		if (row.deferred)
			printk_defer_section_leave();
		EXPECT_EQ(ft.nbcon_atomic, row.nbcon_atomic) << "row " << i;
		EXPECT_EQ(ft.nbcon_offload, row.nbcon_offload) << "row " << i;
		EXPECT_EQ(ft.legacy_direct, row.legacy_direct) << "row " << i;
		EXPECT_EQ(ft.legacy_offload, row.legacy_offload) << "row " << i;
	}
	have_legacy_console = have_nbcon_console = have_boot_console = false;
	printk_kthreads_running = printk_offload_blocked = legacy_allow_panic_sync = false;
}

TEST_F(printk, EmergencySectionsRaiseThisCpusPriority)
{
	EXPECT_EQ(nbcon_cpu_priority(), NBCON_PRIO_NORMAL);
	console_emergency_section_enter();
	console_emergency_section_enter();
	EXPECT_EQ(nbcon_cpu_priority(), NBCON_PRIO_EMERGENCY);
	console_emergency_section_exit();
	EXPECT_EQ(nbcon_cpu_priority(), NBCON_PRIO_EMERGENCY);
	console_emergency_section_exit();
	EXPECT_EQ(nbcon_cpu_priority(), NBCON_PRIO_NORMAL);
	EXPECT_TRUE(shim_warnings().empty());
	console_emergency_section_exit();  // unbalanced: warned, count stays 0
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(nbcon_cpu_priority(), NBCON_PRIO_NORMAL);
	EXPECT_EQ(preempt_count(), 0);
}

} // namespace
