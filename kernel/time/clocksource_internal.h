// State shared by the clocksource list and its watchdog.
#pragma once

#include <zantor/clocksource.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/spinlock.h>

extern struct mutex clocksource_mutex;
extern raw_spinlock_t watchdog_lock;
extern struct list_head clocksource_list;   // under clocksource_mutex, highest rating first
extern struct clocksource *current_clocksource;  // under clocksource_mutex
extern bool clocksource_boot_done;

// Inserts cs after every record of rating >= its own (clocksource_mutex held).
void clocksource_enqueue(struct clocksource *cs);
// Adds a registered record to the watchdog's care (watchdog_lock held).
void clocksource_enqueue_watchdog(struct clocksource *cs);
// Takes a watched record off the watchdog list, stopping the timer when nothing is left to
// watch (watchdog_lock held).
void clocksource_dequeue_watchdog(struct clocksource *cs);
// The watchdog record, or null.
struct clocksource *clocksource_watchdog_current(void);
// Demotes unstable records and clears reselect requests (clocksource_mutex held); true when a
// new selection is wanted.
bool clocksource_watchdog_rerate_pass(void);
struct timer_entry;
// One watchdog check of every watched record (the watchdog timer's callback).
void clocksource_watchdog_run(struct timer_entry *timer);
// True while a rerate pass has been asked for and not yet run.
bool clocksource_watchdog_rerate_pending(void);
// A write of "current_clocksource": 1 to 31 characters (a trailing newline dropped) become the
// override and selection runs; returns count, or -EINVAL for any other length.
ssize_t clocksource_current_store(const char *buf, size_t count);
// The boot options "clocksource=" and the old "clock="; both always handle the word.
int boot_override_clocksource(char *str);
int boot_override_clock(char *str);
