// Run-once blocks: code that runs the first time control reaches it, even when several CPUs
// reach it together, and afterwards costs the test of a static key. The key is switched off
// later by a system-workqueue item, never from the block's own context (it may have interrupts
// off).
#pragma once

#include <zantor/compiler.h>
#include <zantor/jump_label.h>

struct module;

// True when the caller must run the code: the run-once lock is then held with interrupts
// disabled (previous state in *flags) until __do_once_done.
[[nodiscard]] bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod);
// The same under a sleeping lock.
[[nodiscard]] bool __do_once_sleepable_start(bool *done);
void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod);

// Runs the switch-offs recorded before the system workqueue existed (a core initcall; later
// ones are items on that queue). Until a key is off, blocks take the lock and see done.
void once_switch_off_run(void);

#define DO_ONCE(func, ...)                                                          \
	({                                                                          \
		bool ___ret = false;                                                \
		static bool ___done = false;                                        \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                         \
		if (static_branch_unlikely(&___once_key)) {                         \
			unsigned long ___flags;                                     \
			___ret = __do_once_start(&___done, &___flags);              \
			if (unlikely(___ret)) {                                     \
				func(__VA_ARGS__);                                  \
				__do_once_done(&___done, &___once_key, &___flags,   \
					       nullptr);                            \
			}                                                           \
		}                                                                   \
		___ret;                                                             \
	})

#define DO_ONCE_SLEEPABLE(func, ...)                                                \
	({                                                                          \
		bool ___ret = false;                                                \
		static bool ___done = false;                                        \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                         \
		if (static_branch_unlikely(&___once_key)) {                         \
			___ret = __do_once_sleepable_start(&___done);               \
			if (unlikely(___ret)) {                                     \
				func(__VA_ARGS__);                                  \
				__do_once_sleepable_done(&___done, &___once_key,    \
							 nullptr);                  \
			}                                                           \
		}                                                                   \
		___ret;                                                             \
	})
