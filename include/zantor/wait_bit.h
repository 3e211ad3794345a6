// Waiting for a bit of a word to clear, for a bit lock, or for a variable to change: all such
// waits share one table of 256 wait queues hashed by address (and bit number); each waiter's
// key tells its own wake-ups from those of other words on the same queue.
//
// Wakers change the bit or the variable and issue a full barrier before the wake call, because
// the queue's emptiness is tested without its lock.
#pragma once

#include <zantor/bitops.h>
#include <zantor/wait.h>

struct hashed_wait_key {
	void *word;             // the word holding the bit, or the variable
	int bit;                // bit number; -1 for a variable
	unsigned long expires;  // absolute jiffies of a timed bit wait, else 0
};
static_assert(sizeof(struct hashed_wait_key) == 12);

struct hashed_wait_entry {
	struct hashed_wait_key key;
	struct wait_list_entry wq_entry;   // the wake functions find the key just before it
};
static_assert(sizeof(struct hashed_wait_entry) == 32);
static_assert(__builtin_offsetof(struct hashed_wait_entry, wq_entry) == 12);

constexpr unsigned int WAIT_TABLE_BITS = 8;
constexpr unsigned int WAIT_TABLE_SIZE = 1u << WAIT_TABLE_BITS;
constexpr u32 WAIT_HASH_MULTIPLIER = 0x61C88647;

// Indexes of the shared table (the top 8 bits of a 32-bit multiplicative hash).
static inline unsigned int bit_wait_index(const void *word, int bit)
{
	u32 val = ((u32)(uintptr_t)word << 5) | (u32)bit;

	return (u32)(val * WAIT_HASH_MULTIPLIER) >> (32 - WAIT_TABLE_BITS);
}

static inline unsigned int var_wait_index(const void *var)
{
	return (u32)((u32)(uintptr_t)var * WAIT_HASH_MULTIPLIER) >> (32 - WAIT_TABLE_BITS);
}

struct wait_list_head *bit_waitqueue(void *word, int bit);
struct wait_list_head *__var_waitqueue(void *var);
// Start-up: every head of the shared table initialised, before the first wait.
void wait_bit_table_init(void);

// An action sleeps once; a non-zero result ends the wait with it.
typedef int (*wait_bit_action_f)(struct hashed_wait_key *key, unsigned int mode);
int bit_wait(struct hashed_wait_key *key, unsigned int mode);
int bit_wait_io(struct hashed_wait_key *key, unsigned int mode);
int bit_wait_timeout(struct hashed_wait_key *key, unsigned int mode);

int wake_bit_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key);
int woken_wake_bit_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key);
int var_key_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *key);

int __wait_on_bit(struct wait_list_head *head, struct hashed_wait_entry *entry,
		  wait_bit_action_f action, unsigned int mode);
int __wait_on_bit_lock(struct wait_list_head *head, struct hashed_wait_entry *entry,
		       wait_bit_action_f action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f action,
				    unsigned int mode, unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f action, unsigned int mode);

void init_wait_var_entry(struct hashed_wait_entry *entry, void *var, unsigned int flags);

void wake_up_bit(void *word, int bit);
void __wake_up_bit(struct wait_list_head *head, void *word, int bit);
void wake_up_var(void *var);

// Waits until the bit is clear: 0, or the action's error (-EINTR for a signal the mode admits).
static inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit((unsigned long)bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit((unsigned long)bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

static inline int wait_on_bit_timeout(unsigned long *word, int bit, unsigned int mode,
				      unsigned long timeout)
{
	if (!test_bit((unsigned long)bit, word))
		return 0;
	return out_of_line_wait_on_bit_timeout(word, bit, bit_wait_timeout, mode, timeout);
}

// Takes the bit as a lock: 0 once this task set it.
static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit((unsigned long)bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

// Releases a bit lock (or ends a flagged state) and wakes its waiters.
static inline void clear_and_wake_up_bit(int bit, unsigned long *word)
{
	clear_bit_unlock((unsigned long)bit, word);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(word, bit);
}

// Sleeps uninterruptibly until cond holds; whoever makes it true calls wake_up_var(var) after a
// full barrier.
#define wait_var_event(var, cond)                                                        \
	do {                                                                             \
		if (cond)                                                                \
			break;                                                           \
		struct hashed_wait_entry __e;                                            \
		struct wait_list_head *__h = __var_waitqueue((void *)(var));             \
		init_wait_var_entry(&__e, (void *)(var), 0);                             \
		for (;;) {                                                               \
			(void)prepare_to_wait_event(__h, &__e.wq_entry, STATE_UNINTERRUPTIBLE); \
			if (cond)                                                        \
				break;                                                   \
			schedule();                                                      \
		}                                                                        \
		finish_wait(__h, &__e.wq_entry);                                         \
	} while (0)
