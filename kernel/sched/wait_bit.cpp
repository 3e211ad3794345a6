// Bit and variable waits over the shared table of 256 hashed wait queues: the waits, their
// actions, the wake functions that tell one word's waiters from another's, and the wake-ups.
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/sched.h>
#include <zantor/wait_bit.h>

#include "sched_text.h"

static struct wait_list_head hashed_wait_table[WAIT_TABLE_SIZE];

void wait_bit_table_init(void)
{
	for (unsigned int i = 0; i < WAIT_TABLE_SIZE; i++)
		__init_waitqueue_head(&hashed_wait_table[i], "hashed_wait_table");
}

struct wait_list_head *bit_waitqueue(void *word, int bit)
{
	return &hashed_wait_table[bit_wait_index(word, bit)];
}

struct wait_list_head *__var_waitqueue(void *var)
{
	return &hashed_wait_table[var_wait_index(var)];
}

static struct hashed_wait_key *entry_key(struct wait_list_entry *entry)
{
	return &container_of(entry, struct hashed_wait_entry, wq_entry)->key;
}

static bool key_matches(const struct hashed_wait_key *mine, const struct hashed_wait_key *waker)
{
	return mine->word == waker->word && mine->bit == waker->bit;
}

static bool key_bit_set(const struct hashed_wait_key *key)
{
	return test_bit((unsigned long)key->bit, (const unsigned long *)key->word);
}

int wake_bit_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *arg)
{
	const struct hashed_wait_key *key = (const struct hashed_wait_key *)arg;

	// Tested under the head lock after the waker's barrier: a bit taken again meanwhile keeps
	// its waiters asleep.
	if (!key_matches(entry_key(entry), key) || key_bit_set(key))
		return 0;
	return autoremove_wake_function(entry, mode, wake_flags, arg);
}

int woken_wake_bit_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *arg)
{
	if (!key_matches(entry_key(entry), (const struct hashed_wait_key *)arg))
		return 0;
	return woken_wake_function(entry, mode, wake_flags, arg);
}

int var_key_wake_function(struct wait_list_entry *entry, unsigned int mode, int wake_flags, void *arg)
{
	if (!key_matches(entry_key(entry), (const struct hashed_wait_key *)arg))
		return 0;
	return autoremove_wake_function(entry, mode, wake_flags, arg);
}

int __sched bit_wait(struct hashed_wait_key *key, unsigned int mode)
{
	(void)key;
	schedule();
	return signal_pending_state(mode, current) ? -EINTR : 0;
}

int __sched bit_wait_io(struct hashed_wait_key *key, unsigned int mode)
{
	(void)key;
	io_schedule();
	return signal_pending_state(mode, current) ? -EINTR : 0;
}

int __sched bit_wait_timeout(struct hashed_wait_key *key, unsigned int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	// The expiry is absolute, so repeated wake-ups never extend the whole wait.
	if (!time_after(key->expires, now))
		return -EAGAIN;
	(void)schedule_timeout((long)(key->expires - now));
	return signal_pending_state(mode, current) ? -EINTR : 0;
}

int __sched __wait_on_bit(struct wait_list_head *head, struct hashed_wait_entry *entry,
			  wait_bit_action_f action, unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(head, &entry->wq_entry, mode);
		if (key_bit_set(&entry->key))
			ret = action(&entry->key, mode);
	} while (key_bit_set(&entry->key) && !ret);
	finish_wait(head, &entry->wq_entry);
	return ret;
}

int __sched __wait_on_bit_lock(struct wait_list_head *head, struct hashed_wait_entry *entry,
			       wait_bit_action_f action, unsigned int mode)
{
	for (;;) {
		int ret = 0;

		prepare_to_wait_exclusive(head, &entry->wq_entry, mode);
		if (key_bit_set(&entry->key)) {
			ret = action(&entry->key, mode);
			// Leaving the queue before the last try lets the next lock waiter have the
			// wake-up that releasing the bit sends.
			if (ret)
				finish_wait(head, &entry->wq_entry);
		}
		if (!test_and_set_bit((unsigned long)entry->key.bit, (unsigned long *)entry->key.word)) {
			if (!ret)
				finish_wait(head, &entry->wq_entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

static void init_bit_entry(struct hashed_wait_entry *entry, void *word, int bit,
			   unsigned long expires, wait_wake_fn fn, unsigned int flags)
{
	entry->key.word = word;
	entry->key.bit = bit;
	entry->key.expires = expires;
	entry->wq_entry.flags = flags;
	entry->wq_entry.task = current;
	entry->wq_entry.wake_fn = fn;
	INIT_LIST_HEAD(&entry->wq_entry.link);
}

int __sched out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f action, unsigned int mode)
{
	struct hashed_wait_entry entry;

	init_bit_entry(&entry, word, bit, 0, wake_bit_function, 0);
	return __wait_on_bit(bit_waitqueue(word, bit), &entry, action, mode);
}

int __sched out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f action,
					    unsigned int mode, unsigned long timeout)
{
	struct hashed_wait_entry entry;

	init_bit_entry(&entry, word, bit, READ_ONCE(jiffies) + timeout, wake_bit_function, 0);
	return __wait_on_bit(bit_waitqueue(word, bit), &entry, action, mode);
}

int __sched out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f action,
					 unsigned int mode)
{
	struct hashed_wait_entry entry;

	init_bit_entry(&entry, word, bit, 0, wake_bit_function, 0);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &entry, action, mode);
}

void init_wait_var_entry(struct hashed_wait_entry *entry, void *var, unsigned int flags)
{
	init_bit_entry(entry, var, -1, 0, var_key_wake_function, flags);
}

void __wake_up_bit(struct wait_list_head *head, void *word, int bit)
{
	struct hashed_wait_key key = { word, bit, 0 };

	// The caller's barrier orders its change of the bit before this lock-free test.
	if (waitqueue_active(head))
		(void)__wake_up(head, STATE_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

void wake_up_var(void *var)
{
	struct hashed_wait_key key = { var, -1, 0 };
	struct wait_list_head *head = __var_waitqueue(var);

	if (waitqueue_active(head))
		(void)__wake_up(head, STATE_NORMAL, 1, &key);
}
