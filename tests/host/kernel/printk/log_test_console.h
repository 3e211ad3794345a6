// A capturing console and a clean log for the printk and console tests.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_cmdline.h"
#include "core_shim.h"
#include "internal.h"
#include "log_test_ring.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

struct capture_line {
	std::thread::id writer;
	std::string text;
};

struct capture_console {
	console_driver con{};
	std::mutex lock;
	std::vector<capture_line> lines;
	void (*on_write)(capture_console *self) = nullptr;

	capture_console(const char *name, short index, u16 flags)
	{
		strncpy(con.name, name, sizeof(con.name) - 1);
		con.index = index;
		con.flags = flags;
		con.data = this;
		con.write = [](console_driver *c, const char *text, unsigned int len) {
			auto *self = (capture_console *)c->data;
			{
				std::lock_guard<std::mutex> g(self->lock);
				self->lines.push_back({std::this_thread::get_id(), std::string(text, len)});
			}
			if (self->on_write)
				self->on_write(self);
		};
	}

	std::string all()
	{
		std::lock_guard<std::mutex> g(lock);
		std::string s;
		for (auto &l : lines)
			s += l.text;
		return s;
	}
};

// Every console unregistered, an empty "console=" table, default levels and a fresh ring.
struct log_fixture : ::testing::Test {
	test_ring ring{PRB_EARLY_SIZE_BITS, PRB_EARLY_COUNT_BITS};
	printk_ringbuffer *saved_prb = nullptr;
	std::deque<capture_console> captures;  // outlive the test body: TearDown unregisters them

	capture_console &capture(const char *name, short index, u16 flags)
	{
		return captures.emplace_back(name, index, flags);
	}

	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		while (console_list)
			(void)unregister_console(console_list);
		memset(console_cmdline, 0, sizeof(console_cmdline));
		preferred_console = -1;
		console_set_on_cmdline = 0;
		keep_bootcon = false;
		ignore_loglevel = false;
		console_msg_format_syslog = false;
		printk_percpu_data_ready_flag = false;
		console_printk[0] = 7;
		console_printk[1] = 4;
		saved_prb = prb;
		prb = &ring.rb;
		shim_printk_clear();
	}

	void TearDown() override
	{
		prb = &ring.rb;  // a test may have pointed it at a ring of its own
		while (console_list)
			(void)unregister_console(console_list);
		prb = saved_prb;
		printk_percpu_data_ready_flag = false;
	}
};

inline int emit_level(int level, const dev_printk_info *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int len = vprintk_emit(0, level, dev, fmt, args);
	va_end(args);
	return len;
}

#define emit(...) emit_level(LOGLEVEL_DEFAULT, nullptr, __VA_ARGS__)
