// A log ring of any geometry on host memory, and record helpers for the log tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <zantor/printk_ringbuffer.h>

struct test_ring {
	std::vector<char> text;
	std::vector<prb_desc> descs;
	std::vector<printk_info> infos;
	printk_ringbuffer rb{};

	test_ring(unsigned int size_bits, unsigned int count_bits)
		: text(1u << size_bits), descs(1u << count_bits), infos(1u << count_bits)
	{
		prb_init_ring(&rb, text.data(), size_bits, descs.data(), count_bits, infos.data());
	}
};

// Reserves, fills and finalizes (or only commits) one record; false when refused.
inline bool ring_write(printk_ringbuffer *rb, const std::string &text, unsigned int caller = 1,
		       bool finalize = true, printk_info **info_out = nullptr)
{
	prb_write_handle e;
	prb_record_buffers r;

	prb_record_buffers_init(&r, nullptr, nullptr, (unsigned int)text.size());
	if (!prb_reserve_record(&e, rb, &r))
		return false;
	if (!text.empty())
		memcpy(r.text_buf, text.data(), text.size());
	r.info->text_len = (u16)text.size();
	r.info->caller_id = caller;
	if (info_out)
		*info_out = r.info;
	if (finalize)
		prb_finalize_record(&e);
	else
		prb_commit_record(&e);
	return true;
}

struct ring_record {
	bool ok;
	u64 seq;
	std::string text;
	printk_info info;
};

inline ring_record ring_read(printk_ringbuffer *rb, u64 seq)
{
	static char buf[70000];
	ring_record out{};
	prb_record_buffers r;

	prb_record_buffers_init(&r, &out.info, buf, sizeof(buf));
	out.ok = prb_read_record(rb, seq, &r);
	if (out.ok) {
		out.seq = out.info.seq;
		out.text.assign(buf, out.info.text_len);
	}
	return out;
}
