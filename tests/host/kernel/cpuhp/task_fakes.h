// Fakes for the PID and task-work host tests (see task_fakes.cpp).
#pragma once

struct task_struct;

extern struct task_struct *fake_current;
extern int fake_wakeups_interruptible;
extern int fake_kicks;
extern bool fake_capable;   // the answer of capable and ns_capable
