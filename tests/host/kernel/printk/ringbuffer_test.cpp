// The log ring: sequence numbers and slots, size limits, wrapped blocks, reopening, reading
// around the tail and lost records, the switch to a dynamic ring, and concurrent writers and
// readers that never see a mixed record.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core_shim.h"
#include "internal.h"
#include "log_test_ring.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

// Start-up memory for the dynamic ring: host memory up to 64 MiB per request; every request
// is recorded.
std::vector<size_t> early_alloc_requests;

void *log_early_alloc(size_t size)
{
	early_alloc_requests.push_back(size);
	return size <= (64u << 20) ? calloc(1, size) : nullptr;
}

void log_early_free(void *ptr, size_t)
{
	free(ptr);
}

namespace {

TEST(LogRing, FirstRecordIsSeqZeroInSlotZeroAndSlotsWrapBySeq)
{
	test_ring t(PRB_EARLY_SIZE_BITS, PRB_EARLY_COUNT_BITS);
	printk_info *info = nullptr;

	ASSERT_TRUE(ring_write(&t.rb, "first", 1, true, &info));
	EXPECT_EQ(info, &t.infos[0]);
	EXPECT_EQ(info->seq, 0u);
	for (int i = 1; i < 4096; i++)
		ASSERT_TRUE(ring_write(&t.rb, "r" + std::to_string(i)));
	ASSERT_TRUE(ring_write(&t.rb, "again", 1, true, &info));
	EXPECT_EQ(info, &t.infos[0]);
	EXPECT_EQ(info->seq, 4096u);
	ring_record rec = ring_read(&t.rb, 4096);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.text, "again");
	EXPECT_EQ(prb_end_seq(&t.rb), 4097u);
	EXPECT_EQ(prb_upcoming_seq(&t.rb), 4097u);
}

TEST(LogRing, EmptyTextIsAValidRecordWithEmptyLinePositions)
{
	test_ring t(9, 4);

	ASSERT_TRUE(ring_write(&t.rb, ""));
	EXPECT_EQ(t.descs[0].text_blk_lpos.begin, EMPTY_LINE_LPOS);
	EXPECT_EQ(t.descs[0].text_blk_lpos.next, EMPTY_LINE_LPOS);
	ring_record rec = ring_read(&t.rb, 0);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.seq, 0u);
	EXPECT_EQ(rec.text, "");
}

TEST(LogRing, LargestTextIsHalfTheEarlyArrayLessTheIdWord)
{
	test_ring t(PRB_EARLY_SIZE_BITS, PRB_EARLY_COUNT_BITS);

	EXPECT_FALSE(ring_write(&t.rb, std::string(65533, 'x')));
	ASSERT_TRUE(ring_write(&t.rb, std::string(65532, 'y')));
	ring_record rec = ring_read(&t.rb, 0);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.text, std::string(65532, 'y'));
}

TEST(LogRing, WrappedBlockReadsBackWhole)
{
	test_ring t(8, 4);  // 256 bytes of text
	bool wrapped = false;

	for (int i = 0; i < 12; i++) {
		std::string text(40 + i, (char)('a' + i));
		ASSERT_TRUE(ring_write(&t.rb, text));
		const prb_data_blk_lpos &lpos = t.descs[i % 16].text_blk_lpos;
		if ((lpos.begin >> 8) != (lpos.next >> 8))
			wrapped = true;
		ring_record rec = ring_read(&t.rb, i);
		ASSERT_TRUE(rec.ok);
		EXPECT_EQ(rec.seq, (u64)i);
		EXPECT_EQ(rec.text, text);
	}
	EXPECT_TRUE(wrapped);
}

TEST(LogRing, ReopenOnlyBySameCallerWhileNewest)
{
	test_ring t(9, 4);
	prb_write_handle e;
	prb_record_buffers r;

	ASSERT_TRUE(ring_write(&t.rb, "abc", 7, false));
	prb_record_buffers_init(&r, nullptr, nullptr, 3);
	EXPECT_FALSE(prb_reopen_last_record(&e, &t.rb, &r, 8, 1024));

	prb_record_buffers_init(&r, nullptr, nullptr, 3);
	ASSERT_TRUE(prb_reopen_last_record(&e, &t.rb, &r, 7, 1024));
	memcpy(r.text_buf + r.info->text_len, "def", 3);
	r.info->text_len += 3;
	prb_commit_record(&e);

	ASSERT_TRUE(ring_write(&t.rb, "next", 9));
	prb_record_buffers_init(&r, nullptr, nullptr, 3);
	EXPECT_FALSE(prb_reopen_last_record(&e, &t.rb, &r, 7, 1024));
	ring_record rec = ring_read(&t.rb, 0);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.text, "abcdef");
}

TEST(LogRing, ReopenRespectsTheTotalLimit)
{
	test_ring t(12, 4);
	prb_write_handle e;
	prb_record_buffers r;

	ASSERT_TRUE(ring_write(&t.rb, std::string(1000, 'a'), 3, false));
	prb_record_buffers_init(&r, nullptr, nullptr, 25);
	EXPECT_FALSE(prb_reopen_last_record(&e, &t.rb, &r, 3, 1024));
	prb_record_buffers_init(&r, nullptr, nullptr, 24);
	ASSERT_TRUE(prb_reopen_last_record(&e, &t.rb, &r, 3, 1024));
	prb_commit_record(&e);
}

TEST(LogRing, ReadsAroundTheTailLostRecordsAndTheEnd)
{
	test_ring t(8, 4);
	prb_write_handle ea, eb;
	prb_record_buffers ra, rb;

	// A stays reserved, so C finds no text space and is kept data-less: lost.
	prb_record_buffers_init(&ra, nullptr, nullptr, 100);
	ASSERT_TRUE(prb_reserve_record(&ea, &t.rb, &ra));
	memset(ra.text_buf, 'A', 100);
	ra.info->text_len = 100;
	prb_record_buffers_init(&rb, nullptr, nullptr, 100);
	ASSERT_TRUE(prb_reserve_record(&eb, &t.rb, &rb));
	memset(rb.text_buf, 'B', 100);
	rb.info->text_len = 100;
	EXPECT_FALSE(ring_write(&t.rb, std::string(100, 'C')));
	prb_finalize_record(&ea);
	prb_finalize_record(&eb);
	ASSERT_TRUE(ring_write(&t.rb, "D"));

	ring_record rec = ring_read(&t.rb, 2);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.seq, 3u);
	EXPECT_EQ(rec.text, "D");
	EXPECT_FALSE(ring_read(&t.rb, 4).ok);
	EXPECT_EQ(prb_end_seq(&t.rb), 4u);

	for (int i = 0; i < 40; i++)
		ASSERT_TRUE(ring_write(&t.rb, "w" + std::to_string(i)));
	u64 tail = prb_tail_seq(&t.rb);
	ASSERT_GT(tail, 1u);
	rec = ring_read(&t.rb, 0);
	ASSERT_TRUE(rec.ok);
	EXPECT_GE(rec.seq, tail);
	EXPECT_EQ(rec.seq, prb_oldest_seq(&t.rb));
}

TEST(LogRing, SwitchCopiesTheEarlyRecordsIntoTheRequestedRing)
{
	char empty[] = "", four_g[] = "4G", three_g[] = "3G", size[] = "3000000";

	shim_reset();
	EXPECT_EQ(log_buf_len_setup(empty), -EINVAL);
	EXPECT_EQ(log_buf_len_setup(three_g), 0);
	EXPECT_EQ(log_buf_len_setup(four_g), 0);
	EXPECT_EQ(shim_printk_text(), std::string(KERN_ERR "printk: log_buf over 2G is not supported.\n") +
					      KERN_ERR "printk: log_buf over 2G is not supported.\n");
	// 2 GiB: the info array's size would not fit the address space; nothing is allocated.
	early_alloc_requests.clear();
	shim_printk_clear();
	log_buf_setup();
	EXPECT_EQ(prb, &printk_rb_static);
	EXPECT_TRUE(early_alloc_requests.empty());
	EXPECT_EQ(shim_printk_text().rfind(KERN_ERR "printk: log_buf_len: 2147483648 text bytes not available\n", 0), 0u)
		<< shim_printk_text();
	EXPECT_EQ(log_buf_len_setup(size), 0);

	ASSERT_EQ(prb, &printk_rb_static);
	u64 first = prb_end_seq(&printk_rb_static);
	ASSERT_TRUE(ring_write(&printk_rb_static, "early one"));
	ASSERT_TRUE(ring_write(&printk_rb_static, ""));
	shim_printk_clear();
	log_buf_setup();

	ASSERT_NE(prb, &printk_rb_static);
	EXPECT_EQ(log_text_size_get(), 4194304u);
	EXPECT_EQ(prb->text_data_ring.size_bits, 22u);
	EXPECT_EQ(prb->desc_ring.count_bits, 17u);
	ring_record rec = ring_read(prb, first);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.text, "early one");
	rec = ring_read(prb, first + 1);
	ASSERT_TRUE(rec.ok);
	EXPECT_EQ(rec.text, "");
	std::string used = std::to_string(131072 - 16);  // "early one": 4 + 9 rounded up; the empty one uses none
	EXPECT_NE(shim_printk_text().find("printk: log buffer data + meta data: 4194304 + 13107200 = 17301504 bytes\n"),
		  std::string::npos) << shim_printk_text();
	EXPECT_NE(shim_printk_text().find("printk: early log buf free: " + used + "(99%)\n"), std::string::npos)
		<< shim_printk_text();
}

// Writers stamp every record with its writer and number and fill it with one byte derived
// from both; readers check each record they read against its own stamp.
std::string stamped_text(unsigned int writer, unsigned int n)
{
	std::string head = std::to_string(writer) + ":" + std::to_string(n) + ":";
	return head + std::string(1 + (writer * 7 + n * 13) % 90, (char)('A' + (writer * 5 + n) % 26));
}

bool stamped_text_valid(const std::string &text)
{
	unsigned int writer, n;
	int used = 0;
	if (sscanf(text.c_str(), "%u:%u:%n", &writer, &n, &used) != 2 || used == 0)
		return false;
	return text == stamped_text(writer, n);
}

TEST(LogRing, ConcurrentWritersAndReadersNeverSeeAMixedRecord)
{
	shim_reset();
	test_ring t(12, 6);  // 4 KiB, 64 descriptors: many wraps
	std::atomic<bool> stop{false};
	std::atomic<unsigned long> reads{0}, bad{0};
	std::vector<std::thread> threads;

	for (unsigned int w = 0; w < 4; w++) {
		threads.emplace_back([&, w] {
			shim_set_cpu(w);
			for (unsigned int n = 0; n < 20000; n++) {
				(void)ring_write(&t.rb, stamped_text(w, n), w + 1);
				if (n % 256 == 0)
					std::this_thread::yield();  // let readers in on a single CPU too
			}
		});
	}
	for (unsigned int rd = 0; rd < 2; rd++) {
		threads.emplace_back([&, rd] {
			shim_set_cpu(4 + rd);
			std::vector<char> buf(256);
			printk_info info;
			prb_record_buffers r;
			u64 seq = 0;
			while (!stop.load()) {
				prb_record_buffers_init(&r, &info, buf.data(), (unsigned int)buf.size());
				if (!prb_read_record(&t.rb, seq, &r))
					continue;
				std::string text(buf.data(), info.text_len);
				if (!stamped_text_valid(text))
					bad++;
				reads++;
				seq = info.seq + 1;
			}
		});
	}
	for (unsigned int w = 0; w < 4; w++)
		threads[w].join();
	stop = true;
	threads[4].join();
	threads[5].join();
	EXPECT_EQ(bad.load(), 0u);
	EXPECT_GT(reads.load(), 10u);
	EXPECT_GT(prb_upcoming_seq(&t.rb), 64u * 20);
	EXPECT_TRUE(shim_warnings().empty());
}

// Continued records: each writer commits a first part, then reopens its record and appends
// the second. A record finalized in between (any reservation does that) is read with its first
// part only, and the second part becomes a record of its own; nothing else may appear.
std::string part_text(unsigned int writer, unsigned int n, int part)
{
	std::string head = std::to_string(writer) + ":" + std::to_string(n) + ":" + (char)('0' + part) + ":";
	return head + std::string(1 + (writer * 3 + n * 7 + part) % 60, (char)('a' + (writer + n + part) % 26));
}

bool continued_text_valid(const std::string &text)
{
	unsigned int writer, n, part;
	if (sscanf(text.c_str(), "%u:%u:%u:", &writer, &n, &part) != 3)
		return false;
	if (part == 1)
		return text == part_text(writer, n, 1) || text == part_text(writer, n, 1) + part_text(writer, n, 2);
	return part == 2 && text == part_text(writer, n, 2);
}

void write_continued(printk_ringbuffer *rb, unsigned int writer, unsigned int n)
{
	prb_write_handle e;
	prb_record_buffers r;
	std::string first = part_text(writer, n, 1), second = part_text(writer, n, 2);

	if (!ring_write(rb, first, writer + 1, false))
		return;
	prb_record_buffers_init(&r, nullptr, nullptr, (unsigned int)second.size());
	if (prb_reopen_last_record(&e, rb, &r, writer + 1, 1024)) {
		memcpy(r.text_buf + r.info->text_len, second.data(), second.size());
		r.info->text_len += (u16)second.size();
		prb_finalize_record(&e);
	} else {
		(void)ring_write(rb, second, writer + 1);
	}
}

TEST(LogRing, ConcurrentContinuedRecordsReadWholeOrByPart)
{
	shim_reset();
	test_ring t(11, 5);  // 2 KiB, 32 descriptors
	std::atomic<bool> stop{false};
	std::atomic<unsigned long> reads{0}, bad{0};
	std::vector<std::thread> threads;

	for (unsigned int w = 0; w < 4; w++) {
		threads.emplace_back([&, w] {
			shim_set_cpu(w);
			for (unsigned int n = 0; n < 10000; n++) {
				write_continued(&t.rb, w, n);
				if (n % 256 == 0)
					std::this_thread::yield();
			}
		});
	}
	threads.emplace_back([&] {
		shim_set_cpu(4);
		std::vector<char> buf(256);
		printk_info info;
		prb_record_buffers r;
		u64 seq = 0;
		while (!stop.load()) {
			prb_record_buffers_init(&r, &info, buf.data(), (unsigned int)buf.size());
			if (!prb_read_record(&t.rb, seq, &r))
				continue;
			if (!continued_text_valid(std::string(buf.data(), info.text_len)))
				bad++;
			reads++;
			seq = info.seq + 1;
		}
	});
	for (unsigned int w = 0; w < 4; w++)
		threads[w].join();
	stop = true;
	threads[4].join();
	EXPECT_EQ(bad.load(), 0u);
	EXPECT_GT(reads.load(), 10u);
	EXPECT_TRUE(shim_warnings().empty());
}

} // namespace

namespace {

std::vector<std::string> vmcoreinfo;

void collect_line(const char *fmt, ...)
{
	char line[128];
	va_list args;
	va_start(args, fmt);
	vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	vmcoreinfo.push_back(line);
}

TEST(LogRing, CrashDumpLinesDescribeTheActualLayout)
{
	char prb_line[64];

	vmcoreinfo.clear();
	log_vmcoreinfo_lines(collect_line);
	ASSERT_EQ(vmcoreinfo.size(), 39u);
	snprintf(prb_line, sizeof(prb_line), "SYMBOL(prb)=%lx\n", (unsigned long)&prb);
	EXPECT_EQ(vmcoreinfo[0], prb_line);
	EXPECT_EQ(vmcoreinfo[2].rfind("SYMBOL(clear_seq)=", 0), 0u);
	EXPECT_EQ(vmcoreinfo[3], "SIZE(printk_ringbuffer)=" + std::to_string(sizeof(printk_ringbuffer)) + "\n");
	const char *expected[] = {
		"OFFSET(prb_desc.text_blk_lpos)=4\n", "SIZE(printk_info)=88\n",
		"OFFSET(printk_info.caller_id)=20\n", "LENGTH(printk_info_subsystem)=16\n",
		"LENGTH(printk_info_device)=48\n", "OFFSET(atomic_long_t.counter)=0\n",
	};
	for (const char *line : expected)
		EXPECT_NE(std::find(vmcoreinfo.begin(), vmcoreinfo.end(), line), vmcoreinfo.end()) << line;
	EXPECT_EQ(vmcoreinfo.back(), "OFFSET(latched_seq.val)=4\n");
}

} // namespace
