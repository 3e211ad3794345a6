// The scheduler seen by the sleeping locks, over threads: current, schedule and its time-out
// form, wake-ups and wake queues, the reschedule tests and the clocks.
#include "sleep_fakes.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shim/core_shim.h"

volatile unsigned long jiffies;

namespace {

thread_local struct task_struct *thread_task;
std::mutex sched_mutex;
std::condition_variable sched_cv;
std::atomic<unsigned long> might_resched_count;
bool wakeups_held;  // sched_mutex

} // namespace

fake_task::fake_task() : task{}
{
	refcount_set(&task.ref_count, 1);
	task.running_flag = 1;
	task.prio = 120;
	INIT_LIST_HEAD(&task.private_pending.entries);
}

void fake_task_enter(fake_task *t, unsigned int cpu)
{
	thread_task = &t->task;
	shim_set_cpu(cpu);
}

std::thread task_thread(fake_task *t, unsigned int cpu, std::function<void()> fn)
{
	return std::thread([t, cpu, fn] {
		fake_task_enter(t, cpu);
		fn();
	});
}

// The waiting thread's task counts as off its CPU meanwhile, so that lockers stop spinning on it.
bool wait_for(const std::function<bool()> &pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	struct task_struct *task = thread_task;
	bool met = true;

	if (task)
		__atomic_store_n(&task->running_flag, 0, __ATOMIC_SEQ_CST);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end) {
			met = false;
			break;
		}
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	if (task)
		__atomic_store_n(&task->running_flag, 1, __ATOMIC_SEQ_CST);
	return met;
}

bool wait_sleeping(fake_task *t, const std::function<bool()> &pred)
{
	return wait_for([&] { return pred() && !__atomic_load_n(&t->task.running_flag, __ATOMIC_SEQ_CST); });
}

unsigned long fake_might_resched_calls()
{
	return might_resched_count.load();
}

void fake_jiffies_add(unsigned long ticks)
{
	jiffies = jiffies + ticks;
}

void fake_signal(struct task_struct *task, bool fatal)
{
	if (fatal)
		sigset_add(&task->private_pending.set, SIGKILL);
	__atomic_fetch_or(&task->thread_flags, THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}

void fake_signal_clear(struct task_struct *task)
{
	sigset_del(&task->private_pending.set, SIGKILL);
	__atomic_fetch_and(&task->thread_flags, ~THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
}

void fake_hold_wakeups(bool hold)
{
	std::lock_guard<std::mutex> lk(sched_mutex);
	wakeups_held = hold;
	sched_cv.notify_all();
}

struct task_struct *get_current(void)
{
	return thread_task;
}

// Blocks until woken or, with a limit, until it passes; true when woken.
static bool block_current(const std::chrono::steady_clock::time_point *until)
{
	struct task_struct *task = thread_task;
	std::unique_lock<std::mutex> lk(sched_mutex);
	bool woken = true;

	// A pending signal keeps an interruptible (or killable) sleeper running.
	if (signal_pending_state(task->state, task))
		task->state = STATE_RUNNING;
	__atomic_store_n(&task->running_flag, 0, __ATOMIC_SEQ_CST);
	while (__atomic_load_n(&task->state, __ATOMIC_SEQ_CST) != STATE_RUNNING || wakeups_held) {
		if (!until) {
			sched_cv.wait(lk);
		} else if (sched_cv.wait_until(lk, *until) == std::cv_status::timeout && !wakeups_held) {
			task->state = STATE_RUNNING;
			woken = false;
		}
	}
	__atomic_store_n(&task->running_flag, 1, __ATOMIC_SEQ_CST);
	return woken;
}

void schedule(void)
{
	block_current(nullptr);
}

void schedule_from_preempt_off(void)
{
	preempt_count_sub(1);
	schedule();
	preempt_count_add(1);
}

// One jiffy is a millisecond of real time here.
long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	auto start = std::chrono::steady_clock::now();
	auto until = start + std::chrono::milliseconds(timeout);
	block_current(&until);
	long spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
	return spent >= timeout ? 0 : timeout - spent;
}

bool wake_up_process(struct task_struct *task)
{
	std::lock_guard<std::mutex> lk(sched_mutex);
	if (!(task->state & STATE_NORMAL))
		return false;
	task->state = STATE_RUNNING;
	sched_cv.notify_all();
	return true;
}

bool wake_queue_add(struct wake_queue_head *head, struct task_struct *task)
{
	struct wake_queue_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&task->wake_node.next, &expected, WAKE_QUEUE_TAIL, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		return false;
	task_ref_get(task);
	*head->lastp = &task->wake_node;
	head->lastp = &task->wake_node.next;
	return true;
}

// The caller's reference goes to the queue, or is dropped when the task is already queued.
void wake_queue_add_consume(struct wake_queue_head *head, struct task_struct *task)
{
	struct wake_queue_node *expected = nullptr;

	if (!__atomic_compare_exchange_n(&task->wake_node.next, &expected, WAKE_QUEUE_TAIL, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
		task_ref_put(task);
		return;
	}
	*head->lastp = &task->wake_node;
	head->lastp = &task->wake_node.next;
}

void wake_queue_run(struct wake_queue_head *head)
{
	struct wake_queue_node *node = head->first;

	while (node != WAKE_QUEUE_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_node);
		node = node->next;
		__atomic_store_n(&task->wake_node.next, (struct wake_queue_node *)nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(task);
		task_ref_put(task);
	}
	wake_queue_init(head);
}

void task_ref_put(struct task_struct *task)
{
	refcount_dec(&task->ref_count);
}

int might_resched(void)
{
	might_resched_count++;
	return 0;
}

bool need_resched(void)
{
	return false;
}

void __trace_set_current_state(unsigned int) {}

int io_wait_begin(void)
{
	int token = thread_task->in_iowait;
	thread_task->in_iowait = 1;
	return token;
}

void io_wait_end(int token)
{
	thread_task->in_iowait = token;
}

u64 local_clock(void)
{
	return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
		std::chrono::steady_clock::now().time_since_epoch()).count();
}
