// Start-up cases of the sleeping locks (test image, "boottest.run=locks"): mutexes under
// contention with the holder preempted, the hand-off, signals in lock waits, rw-semaphore
// readers, hand-off and downgrade, counting and per-CPU rw-semaphores, and the line-discipline
// semaphore. Helper tasks ("actors") take a lock, report each step, and wait to be let go.
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/mutex.h>
#include <zantor/percpu_rwsem.h>
#include <zantor/rwsem.h>
#include <zantor/sched.h>
#include <zantor/semaphore.h>
#include <zantor/tty_ldsem.h>

#include "../boottest/boottest.h"

namespace {

struct actor {
	void (*body)(struct actor *a);
	void *lock;
	volatile int stage;    // how far the body got
	volatile int release;  // raised by the case to let the body go on
	volatile int result;
	volatile int done;
	unsigned long word;    // what the body saw of the lock
	struct task_struct *task;
};

void sleep_ticks(long ticks)
{
	set_current_state(STATE_UNINTERRUPTIBLE);
	(void)schedule_timeout(ticks);
}

// Polls pred a tick at a time; false after two seconds.
template <typename Pred>
bool wait_until(Pred pred)
{
	unsigned long end = jiffies + 2 * HZ;

	while (!pred()) {
		if (time_after(jiffies, end))
			return false;
		sleep_ticks(1);
	}
	return true;
}

int actor_fn(void *data)
{
	struct actor *a = (struct actor *)data;

	a->body(a);
	__atomic_store_n(&a->done, 1, __ATOMIC_SEQ_CST);
	task_dead_schedule();
}

bool actor_start(struct actor *a, void (*body)(struct actor *), void *lock, const char *name)
{
	*a = {};
	a->body = body;
	a->lock = lock;
	struct task_struct *task = task_spawn_ref(actor_fn, a, name, 0, true);
	if (IS_ERR(task))
		return false;
	a->task = task;
	return true;
}

void actor_wait_release(struct actor *a, int level)
{
	while (READ_ONCE(a->release) < level)
		sleep_ticks(1);
}

// Lets the actor go, waits for its end and drops the case's reference.
bool actor_finish(struct actor *a)
{
	if (!a->task)
		return true;
	a->release = 100;
	if (!wait_until([a] { return a->done != 0; }))
		return false;
	task_ref_put(a->task);
	a->task = nullptr;
	return true;
}

bool actors_finish(struct actor *a, int n)
{
	bool ok = true;

	for (int i = 0; i < n; i++)
		ok &= actor_finish(&a[i]);
	return ok;
}

// The actor's task sleeps in state (it has gone past its lock's queueing).
bool actor_sleeps(const struct actor *a, unsigned int state)
{
	return a->task && READ_ONCE(a->task->state) == state;
}

void signal_set(bool fatal)
{
	if (fatal)
		sigset_add(&current->private_pending.set, SIGKILL);
	__atomic_fetch_or(&current->thread_flags, THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}

void signal_clear(void)
{
	sigset_del(&current->private_pending.set, SIGKILL);
	__atomic_fetch_and(&current->thread_flags, ~THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}

// Mutex: three tasks add to one counter under a mutex, with a gap between read and write
// so that the tick often preempts a holder.
constexpr unsigned int COUNT_ROUNDS = 100000;

struct count_state {
	struct mutex lock;
	volatile unsigned int value;
	volatile unsigned int sections_with_waiters;
};
count_state counting;

void count_body(struct actor *)
{
	for (unsigned int i = 0; i < COUNT_ROUNDS; i++) {
		mutex_lock(&counting.lock);
		unsigned int v = counting.value;
		// Most of the loop's time is spent holding the lock.
		for (int j = 0; j < 200; j++)
			barrier();
		counting.value = v + 1;
		if (READ_ONCE(counting.lock.owner_word) & MUTEX_FLAG_WAITERS)
			counting.sections_with_waiters = counting.sections_with_waiters + 1;
		mutex_unlock(&counting.lock);
	}
}

void case_mutex_count(const char *name)
{
	static struct actor a[3];

	mutex_init(&counting.lock);
	counting.value = 0;
	counting.sections_with_waiters = 0;
	for (int i = 0; i < 3; i++)
		if (!actor_start(&a[i], count_body, nullptr, "mutex-count"))
			return boottest_fail(name, "spawn failed");
	// Each task needs a few hundred milliseconds even when slowed down.
	unsigned long end = jiffies + 60 * HZ;
	while (!(a[0].done && a[1].done && a[2].done) && !time_after(jiffies, end))
		sleep_ticks(10);
	if (!actors_finish(a, 3))
		return boottest_fail(name, "the counting tasks did not finish");
	if (counting.value != 3 * COUNT_ROUNDS)
		return boottest_fail(name, "counter %u, expected %u", counting.value, 3 * COUNT_ROUNDS);
	// On one CPU a waiter can only queue while the holder is preempted.
	if (!counting.sections_with_waiters)
		return boottest_fail(name, "no holder was ever preempted with waiters queued");
	if (mutex_is_locked(&counting.lock))
		return boottest_fail(name, "owner word %#lx at the end", counting.lock.owner_word);
	boottest_pass(name);
}

// Mutex hand-off: the fixture sets the hand-off flag with one waiter queued.
void handoff_waiter_body(struct actor *a)
{
	struct mutex *m = (struct mutex *)a->lock;

	mutex_lock(m);
	a->word = READ_ONCE(m->owner_word);
	mutex_unlock(m);
}

void case_mutex_handoff(const char *name)
{
	static DEFINE_MUTEX(m);
	static struct actor w;

	mutex_lock(&m);
	if (!actor_start(&w, handoff_waiter_body, &m, "mutex-waiter")) {
		mutex_unlock(&m);
		return boottest_fail(name, "spawn failed");
	}
	bool queued = wait_until([] { return (READ_ONCE(m.owner_word) & MUTEX_FLAG_WAITERS) != 0; });
	__atomic_fetch_or(&m.owner_word, MUTEX_FLAG_HANDOFF, __ATOMIC_SEQ_CST);
	// Keep the waiter from running until the hand-over state is read.
	preempt_disable();
	mutex_unlock(&m);
	unsigned long handed = READ_ONCE(m.owner_word);
	int stolen = mutex_trylock(&m);
	preempt_enable();
	if (stolen)
		mutex_unlock(&m);
	unsigned long expect = (unsigned long)w.task | MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP;
	unsigned long waiter_alone = (unsigned long)w.task;
	bool finished = actor_finish(&w);
	if (!queued || !finished)
		return boottest_fail(name, "the waiter did not queue or did not finish");
	if (handed != expect)
		return boottest_fail(name, "owner word after the unlock %#lx, expected %#lx", handed, expect);
	if (stolen)
		return boottest_fail(name, "another task's trylock took the handed-over lock");
	if (w.word != waiter_alone)
		return boottest_fail(name, "owner word %#lx once the last waiter took the lock", w.word);
	if (m.owner_word)
		return boottest_fail(name, "owner word %#lx at the end", m.owner_word);
	boottest_pass(name);
}

// Signals in mutex waits: interruptible ends for any signal, killable only for SIGKILL.
void hold_body(struct actor *a)
{
	struct mutex *m = (struct mutex *)a->lock;

	mutex_lock(m);
	a->stage = 1;
	actor_wait_release(a, 1);
	mutex_unlock(m);
}

void killable_body(struct actor *a)
{
	struct mutex *m = (struct mutex *)a->lock;

	signal_set(false);
	a->result = mutex_lock_killable(m);
	signal_clear();
	if (!a->result)
		mutex_unlock(m);
	a->stage = 1;
}

void case_mutex_signals(const char *name)
{
	static DEFINE_MUTEX(m);
	static struct actor h, k;

	if (!actor_start(&h, hold_body, &m, "mutex-holder"))
		return boottest_fail(name, "spawn failed");
	bool held = wait_until([] { return h.stage == 1; });

	signal_set(false);
	int intr = mutex_lock_interruptible(&m);
	signal_clear();
	signal_set(true);
	int killed = mutex_lock_killable(&m);
	signal_clear();
	unsigned long word = READ_ONCE(m.owner_word);

	unsigned long holder = (unsigned long)h.task;
	bool started = actor_start(&k, killable_body, &m, "mutex-killable");
	bool k_waits = started && wait_until([] { return actor_sleeps(&k, STATE_KILLABLE); });
	h.release = 1;
	bool done = actor_finish(&h) && actor_finish(&k);
	if (!held || !started || !done)
		return boottest_fail(name, "a helper task did not start or finish");
	if (intr != -EINTR)
		return boottest_fail(name, "interruptible lock with a signal pending returned %d", intr);
	if (killed != -EINTR)
		return boottest_fail(name, "killable lock with SIGKILL pending returned %d", killed);
	if (word != holder)
		return boottest_fail(name, "owner word %#lx after the interrupted waits left", word);
	if (!k_waits || k.result != 0)
		return boottest_fail(name, "killable lock with a non-fatal signal: slept %d, returned %d", k_waits,
				     k.result);
	boottest_pass(name);
}

// Rw-semaphore actors.
void read_hold_body(struct actor *a)
{
	struct rw_sleep_lock *sem = (struct rw_sleep_lock *)a->lock;

	down_read(sem);
	a->stage = 1;
	actor_wait_release(a, 1);
	up_read(sem);
}

void write_hold_body(struct actor *a)
{
	struct rw_sleep_lock *sem = (struct rw_sleep_lock *)a->lock;

	down_write(sem);
	a->word = (unsigned long)atomic_read(&sem->count);
	a->stage = 1;
	actor_wait_release(a, 1);
	up_write(sem);
}

// A reader that lets a waiting writer be woken and steals the lock back before it runs.
void read_steal_body(struct actor *a)
{
	struct rw_sleep_lock *sem = (struct rw_sleep_lock *)a->lock;

	down_read(sem);
	a->stage = 1;
	actor_wait_release(a, 1);
	preempt_disable();
	up_read(sem);
	down_read(sem);
	preempt_enable();
	a->stage = 2;
	actor_wait_release(a, 2);
	up_read(sem);
}

int rwsem_readers(struct rw_sleep_lock *sem)
{
	return atomic_read(&sem->count) >> 8;
}

void case_rwsem_readers(const char *name)
{
	static DECLARE_RWSEM(sem);
	static struct actor r[2], w;

	for (int i = 0; i < 2; i++)
		if (!actor_start(&r[i], read_hold_body, &sem, "rwsem-reader"))
			return boottest_fail(name, "spawn failed");
	bool both = wait_until([] { return r[0].stage == 1 && r[1].stage == 1; });
	bool writer = actor_start(&w, write_hold_body, &sem, "rwsem-writer");
	bool waits = writer && wait_until([] { return (atomic_read(&sem.count) & RWSEM_FLAG_WAITERS) != 0; });
	int readers = rwsem_readers(&sem);
	int w_stage = w.stage;
	r[0].release = 1;
	r[1].release = 1;
	bool w_got = writer && wait_until([] { return w.stage == 1; });
	bool done = actors_finish(r, 2) && actor_finish(&w);
	if (!both || !writer || !done)
		return boottest_fail(name, "a helper task did not start or finish");
	if (!waits || readers != 2 || w_stage)
		return boottest_fail(name, "with a writer waiting: readers %d, writer stage %d", readers, w_stage);
	if (!w_got || !(w.word & RWSEM_WRITER_LOCKED) || (w.word & RWSEM_FLAG_WAITERS))
		return boottest_fail(name, "writer after the readers left: count %#lx", w.word);
	if (atomic_read(&sem.count))
		return boottest_fail(name, "count %#x at the end", atomic_read(&sem.count));
	boottest_pass(name);
}

void case_rwsem_handoff(const char *name)
{
	static DECLARE_RWSEM(sem);
	static struct actor r, w;

	if (!actor_start(&r, read_steal_body, &sem, "rwsem-stealer"))
		return boottest_fail(name, "spawn failed");
	bool held = wait_until([] { return r.stage == 1; });
	bool writer = actor_start(&w, write_hold_body, &sem, "rwsem-writer");
	bool waits = writer && wait_until([] { return (atomic_read(&sem.count) & RWSEM_FLAG_WAITERS) != 0; });
	// Longer than the writer's 4 jiffies: when the reader steals the lock back, the woken
	// writer asks for the hand-off.
	sleep_ticks(2 * RWSEM_WAIT_TIMEOUT);
	r.release = 1;
	bool handoff = wait_until([] { return (atomic_read(&sem.count) & RWSEM_FLAG_HANDOFF) != 0; });
	int trylock = down_read_trylock(&sem);
	if (trylock)
		up_read(&sem);
	int w_stage = w.stage;
	r.release = 2;
	bool w_got = writer && wait_until([] { return w.stage == 1; });
	bool done = actor_finish(&r) && actor_finish(&w);
	if (!held || !writer || !waits || !done)
		return boottest_fail(name, "a helper task did not start, queue or finish");
	if (!handoff)
		return boottest_fail(name, "no hand-off bit after the writer waited: count %#x",
				     atomic_read(&sem.count));
	if (trylock || w_stage)
		return boottest_fail(name, "down_read_trylock %d with the hand-off bit set, writer stage %d",
				     trylock, w_stage);
	if (!w_got || (w.word & (RWSEM_FLAG_HANDOFF | RWSEM_FLAG_WAITERS)))
		return boottest_fail(name, "writer took the lock %d with count %#lx", w_got, w.word);
	boottest_pass(name);
}

void case_rwsem_downgrade(const char *name)
{
	static DECLARE_RWSEM(sem);
	static struct actor r[3];

	down_write(&sem);
	bool started = true;
	for (int i = 0; i < 3; i++)
		started &= actor_start(&r[i], read_hold_body, &sem, "rwsem-reader");
	bool queued = started && wait_until([] {
		for (int i = 0; i < 3; i++)
			if (!actor_sleeps(&r[i], STATE_UNINTERRUPTIBLE))
				return false;
		return true;
	});
	preempt_disable();
	downgrade_write(&sem);
	int count = atomic_read(&sem.count);
	preempt_enable();
	bool in = wait_until([] { return r[0].stage && r[1].stage && r[2].stage; });
	up_read(&sem);
	bool done = actors_finish(r, 3);
	if (!started || !queued || !done)
		return boottest_fail(name, "a reader did not start, queue or finish");
	if (count != 4 * RWSEM_READER_BIAS)
		return boottest_fail(name, "count %#x after the downgrade, expected 4 readers and no waiters", count);
	if (!in)
		return boottest_fail(name, "the granted readers did not run");
	boottest_pass(name);
}

void case_rwsem_up_read_bits(const char *name)
{
	static DECLARE_RWSEM(sem);
	static struct actor r, w;

	if (!actor_start(&r, read_hold_body, &sem, "rwsem-reader"))
		return boottest_fail(name, "spawn failed");
	bool held = wait_until([] { return r.stage == 1; });
	bool writer = actor_start(&w, write_hold_body, &sem, "rwsem-writer");
	bool waits = writer && wait_until([] { return actor_sleeps(&w, STATE_UNINTERRUPTIBLE) &&
						  (atomic_read(&sem.count) & RWSEM_FLAG_WAITERS); });
	// Bits 2-7 are ignored by the last reader's test.
	atomic_or(0xFC, &sem.count);
	r.release = 1;
	bool woken = writer && wait_until([] { return w.stage == 1; });
	atomic_and(~0xF8, &sem.count);
	bool done = actor_finish(&r) && actor_finish(&w);
	if (!held || !writer || !waits || !done)
		return boottest_fail(name, "a helper task did not start, queue or finish");
	if (!woken)
		return boottest_fail(name, "up_read with bits 2-7 set woke no writer: count %#x",
				     atomic_read(&sem.count));
	if (atomic_read(&sem.count))
		return boottest_fail(name, "count %#x at the end", atomic_read(&sem.count));
	boottest_pass(name);
}

// Counting semaphores.
void down_body(struct actor *a)
{
	down((struct counting_semaphore *)a->lock);
	a->stage = 1;
}

void case_semaphore(const char *name)
{
	static struct counting_semaphore sem;
	static struct actor s;

	sema_init(&sem, 1);
	int took = down_trylock(&sem);
	int none = down_trylock(&sem);
	unsigned long switches = current->nr_voluntary_switches;
	int timed = down_timeout(&sem, 0);
	// Without sleeping: a loaded host may let several ticks pass over any stretch of code.
	bool at_once = current->nr_voluntary_switches == switches;
	signal_set(false);
	int intr = down_interruptible(&sem);
	signal_clear();

	if (!actor_start(&s, down_body, &sem, "sem-sleeper"))
		return boottest_fail(name, "spawn failed");
	bool sleeps = wait_until([] { return actor_sleeps(&s, STATE_UNINTERRUPTIBLE) && !list_empty(&sem.waiters); });
	preempt_disable();
	up(&sem);
	int count = sem.count;
	preempt_enable();
	bool granted = wait_until([] { return s.stage == 1; });
	bool done = actor_finish(&s);
	if (took != 0 || none != 1)
		return boottest_fail(name, "down_trylock returned %d with a unit free, %d without", took, none);
	if (timed != -ETIME || !at_once)
		return boottest_fail(name, "down_timeout(sem, 0) returned %d, at once %d", timed, at_once);
	if (intr != -EINTR)
		return boottest_fail(name, "down_interruptible with a signal pending returned %d", intr);
	if (!sleeps || !granted || !done)
		return boottest_fail(name, "the sleeper did not sleep, get the unit or finish");
	if (count != 0 || sem.count != 0)
		return boottest_fail(name, "up with a sleeper changed count to %d (now %d)", count, sem.count);
	boottest_pass(name);
}

// Per-CPU rw-semaphores.
void percpu_read_body(struct actor *a)
{
	struct per_cpu_rw_lock *sem = (struct per_cpu_rw_lock *)a->lock;

	percpu_down_read(sem);
	a->stage = 1;
	actor_wait_release(a, 1);
	percpu_up_read(sem);
}

void percpu_write_body(struct actor *a)
{
	struct per_cpu_rw_lock *sem = (struct per_cpu_rw_lock *)a->lock;

	percpu_down_write(sem);
	a->stage = 1;
	actor_wait_release(a, 1);
	percpu_up_write(sem);
}

void case_percpu_rwsem(const char *name)
{
	static struct per_cpu_rw_lock sem;
	static struct actor r, w, late[2];

	if (__percpu_init_rwsem(&sem, "locks-case", nullptr))
		return boottest_fail(name, "no memory for the per-CPU counts");
	bool ok = actor_start(&r, percpu_read_body, &sem, "pcpu-reader");
	ok = ok && wait_until([] { return r.stage == 1; });
	ok = ok && actor_start(&w, percpu_write_body, &sem, "pcpu-writer");
	bool w_waits = ok && wait_until([] { return actor_sleeps(&w, STATE_UNINTERRUPTIBLE) &&
						    atomic_read(&sem.block) == 1; });
	for (int i = 0; i < 2; i++)
		ok = ok && actor_start(&late[i], percpu_read_body, &sem, "pcpu-reader");
	bool r_wait = ok && wait_until([] { return actor_sleeps(&late[0], STATE_UNINTERRUPTIBLE) &&
						   actor_sleeps(&late[1], STATE_UNINTERRUPTIBLE); });
	int w_stage_before = w.stage;
	r.release = 1;
	bool w_got = ok && wait_until([] { return w.stage == 1; });
	int late_during_write = late[0].stage + late[1].stage;
	w.release = 1;
	bool granted = ok && wait_until([] { return late[0].stage == 1 && late[1].stage == 1; });
	bool read_locked = percpu_is_read_locked(&sem);
	bool done = actor_finish(&r) && actor_finish(&w) && actors_finish(late, 2);
	if (done)
		percpu_free_rwsem(&sem);
	if (!ok || !done)
		return boottest_fail(name, "a helper task did not start or finish");
	if (!w_waits || w_stage_before)
		return boottest_fail(name, "the writer did not wait for the reader");
	if (!r_wait || !w_got || late_during_write)
		return boottest_fail(name, "readers during the write: slept %d, writer got in %d, readers in %d",
				     r_wait, w_got, late_during_write);
	if (!granted || !read_locked)
		return boottest_fail(name, "after percpu_up_write the blocked readers were not granted");
	boottest_pass(name);
}

// Line-discipline semaphore, with the minimal release of this case (the terminal layer's
// own comes with it).
void ldsem_wake(struct ldisc_semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->waiters_lock, flags);
	if (!list_empty(&sem->writer_queue))
		wake_up_process(list_first_entry(&sem->writer_queue, struct ldisc_sem_waiter, list)->task);
	else if (!list_empty(&sem->reader_queue))
		ldisc_sem_wake_readers(sem);
	raw_spin_unlock_irqrestore(&sem->waiters_lock, flags);
}

void ldsem_up_read(struct ldisc_semaphore *sem)
{
	int count = atomic_add_return(-LDSEM_READ_BIAS, &sem->count);
	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

void ldsem_up_write(struct ldisc_semaphore *sem)
{
	int count = atomic_add_return(-LDSEM_WRITE_BIAS, &sem->count);
	if (count < 0)
		ldsem_wake(sem);
}

void ldsem_read_body(struct actor *a)
{
	struct ldisc_semaphore *sem = (struct ldisc_semaphore *)a->lock;

	a->result = ldisc_sem_down_read(sem, TIMEOUT_FOREVER);
	a->stage = 1;
	actor_wait_release(a, 1);
	if (a->result)
		ldsem_up_read(sem);
}

void ldsem_write_body(struct actor *a)
{
	struct ldisc_semaphore *sem = (struct ldisc_semaphore *)a->lock;

	a->result = ldisc_sem_down_write(sem, TIMEOUT_FOREVER);
	a->stage = 1;
	actor_wait_release(a, 1);
	if (a->result)
		ldsem_up_write(sem);
}

void case_ldsem(const char *name)
{
	static struct ldisc_semaphore sem;
	static struct actor w, r;

	atomic_set(&sem.count, 0);
	raw_spin_lock_init(&sem.waiters_lock);
	sem.queued_readers = 0;
	INIT_LIST_HEAD(&sem.reader_queue);
	INIT_LIST_HEAD(&sem.writer_queue);

	int read1 = ldisc_sem_down_read(&sem, 0);
	int read2 = ldisc_sem_down_read(&sem, 0);
	int readers = atomic_read(&sem.count);
	unsigned long switches = current->nr_voluntary_switches;
	int write0 = ldisc_sem_down_write(&sem, 0);
	bool no_sleep = current->nr_voluntary_switches == switches;
	int after_write0 = atomic_read(&sem.count);

	bool ok = actor_start(&w, ldsem_write_body, &sem, "ldsem-writer");
	bool w_waits = ok && wait_until([] { return actor_sleeps(&w, STATE_UNINTERRUPTIBLE) &&
						    !list_empty(&sem.writer_queue); });
	ok = ok && actor_start(&r, ldsem_read_body, &sem, "ldsem-reader");
	bool r_queued = ok && wait_until([] { return READ_ONCE(sem.queued_readers) == 1; });
	int r_stage = r.stage;
	if (read1)
		ldsem_up_read(&sem);
	if (read2)
		ldsem_up_read(&sem);
	bool w_got = ok && wait_until([] { return w.stage == 1; });
	int r_during_write = r.stage;
	w.release = 1;
	bool r_got = ok && wait_until([] { return r.stage == 1; });
	bool done = actor_finish(&w) && actor_finish(&r);
	if (!ok || !done)
		return boottest_fail(name, "a helper task did not start or finish");
	if (read1 != 1 || read2 != 1 || readers != 2)
		return boottest_fail(name, "two readers: results %d %d, count %#x", read1, read2, readers);
	if (write0 != 0 || !no_sleep || after_write0 != 2)
		return boottest_fail(name, "down_write(0) on a held semaphore: %d, no sleep %d, count %#x", write0,
				     no_sleep, after_write0);
	if (!w_waits || !r_queued || r_stage)
		return boottest_fail(name, "with a writer waiting the reader did not queue");
	if (!w_got || w.result != 1 || r_during_write)
		return boottest_fail(name, "writer got %d (%d), reader in during the write %d", w_got, w.result,
				     r_during_write);
	if (!r_got || r.result != 1 || atomic_read(&sem.count))
		return boottest_fail(name, "queued reader granted %d (%d), count %#x at the end", r_got, r.result,
				     atomic_read(&sem.count));
	boottest_pass(name);
}

void boottest_locks(const char *)
{
	case_mutex_count("locks/mutex-count");
	case_mutex_handoff("locks/mutex-handoff");
	case_mutex_signals("locks/mutex-signals");
	case_rwsem_readers("locks/rwsem-readers");
	case_rwsem_handoff("locks/rwsem-handoff");
	case_rwsem_downgrade("locks/rwsem-downgrade");
	case_rwsem_up_read_bits("locks/rwsem-up-read-bits");
	case_semaphore("locks/semaphore");
	case_percpu_rwsem("locks/percpu-rwsem");
	case_ldsem("locks/ldsem");
}

} // namespace

BOOTTEST_CASE(locks, "locks", boottest_locks, 0);
