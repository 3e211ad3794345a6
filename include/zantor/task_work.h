// Task work: callbacks that a particular task runs in its own context before it next returns
// to user mode, handles signals or exits. The queue is a lock-free stack on the task record.
#pragma once

#include <zantor/compiler.h>

struct task_struct;

struct task_work_item {
	struct task_work_item *next;
	void (*func)(struct task_work_item *item);
};

// How the task learns of a pushed item.
enum task_work_notify_mode {
	TW_NOTIFY_NONE = 0,
	TW_NOTIFY_RESUME = 1,
	TW_NOTIFY_SIGNAL = 2,
	TW_NOTIFY_SIGNAL_NO_IPI = 3,
	TW_NOTIFY_NMI_CURRENT = 4,
};

static inline void init_task_work(struct task_work_item *item, void (*func)(struct task_work_item *))
{
	item->next = nullptr;
	item->func = func;
}

// 0; -ESRCH once the task has passed its last run (the item is left untouched); -EINVAL for
// TW_NOTIFY_NMI_CURRENT on another task.
[[nodiscard]] int task_work_push(struct task_struct *task, struct task_work_item *item, int mode);
// Runs the current task's items, newest first, and those they add.
void task_work_run(void);
struct task_work_item *task_work_remove_match(struct task_struct *task,
					      void (*func)(struct task_work_item *));
struct task_work_item *task_work_cancel_if(struct task_struct *task,
					   bool (*match)(struct task_work_item *item, void *data),
					   void *data);
bool task_work_cancel_item(struct task_struct *task, struct task_work_item *item);
