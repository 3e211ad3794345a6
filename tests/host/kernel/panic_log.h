// Helpers of the panic-path host tests: the log as lines without level prefixes, and a call
// that catches the panic path's restart or final loop.
#pragma once

#include <functional>
#include <setjmp.h>
#include <string>
#include <vector>

#include "shim/panic_shim.h"
#include "shim/shim.h"

// The shim's log split into lines, each without its "\001<level>" prefix.
static inline std::vector<std::string> log_lines()
{
	std::vector<std::string> lines;
	std::string line;
	const std::string &text = shim_printk_text();
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\001' && i + 1 < text.size()) {
			i++;
			continue;
		}
		if (text[i] == '\n') {
			lines.push_back(line);
			line.clear();
		} else {
			line += text[i];
		}
	}
	if (!line.empty())
		lines.push_back(line);
	return lines;
}

static inline size_t log_count(const std::string &prefix)
{
	size_t n = 0;
	for (const auto &l : log_lines())
		n += l.compare(0, prefix.size(), prefix) == 0;
	return n;
}

// Runs fn; returns 0 when it returned, SHIM_PANIC_RESTARTED or SHIM_PANIC_LOOPING when the
// panic path reached the restart or its final loop (the panic is then recovered from).
static inline int panic_caught(const std::function<void()> &fn)
{
	static jmp_buf env;
	volatile int how = setjmp(env);
	if (how == 0) {
		shim_panic_catch = &env;
		fn();
	}
	shim_panic_catch = nullptr;
	if (how)
		shim_panic_recover();
	return how;
}
