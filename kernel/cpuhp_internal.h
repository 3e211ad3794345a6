// Shared between the hot-plug state machine, its registration code and the hot-plug threads.
#pragma once

#include <zantor/cpuhotplug.h>
#include <zantor/mutex.h>

// Guards the state table and the instance lists (inside the read side of the CPU-hotplug lock).
extern struct mutex cpuhp_table_mutex;

// Wakes the CPU's hot-plug thread for the walk set up in its record and sleeps until the thread
// reports the end of the walk in the record's direction.
void cpuhp_thread_wake_and_wait(unsigned int cpu, struct cpuhp_percpu_record *rec);
// The thread's report: the walk in direction bringup has ended.
void cpuhp_thread_done(struct cpuhp_percpu_record *rec, bool bringup);
