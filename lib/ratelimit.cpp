// Rate limiting: a window of interval ticks lets burst events through; refused events are
// counted and reported when the next window starts. The window lock is only ever tried, so any
// context may call in.
#include <zantor/bug.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	// Read once each: a sysctl may change them while the state is in use.
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	unsigned long flags;
	int ret = 0;

	if (interval <= 0 || burst <= 0) {
		WARN_ONCE(interval < 0 || burst < 0,
			  "Negative interval (%d) or burst (%d): Uninitialized ratelimit_state structure?\n",
			  interval, burst);
		ret = interval == 0 || burst > 0;
		if ((READ_ONCE(rs->flags) & RATELIMIT_STARTED) && (interval || burst) &&
		    raw_spin_trylock(&rs->lock)) {
			// Restart the window when limiting is enabled again.
			rs->flags &= ~RATELIMIT_STARTED;
			raw_spin_unlock(&rs->lock);
		}
		goto out;
	}

	local_irq_save(flags);
	if (!raw_spin_trylock(&rs->lock)) {
		local_irq_restore(flags);
		ret = (READ_ONCE(rs->flags) & RATELIMIT_STARTED) && atomic_read(&rs->events_left) > 0 &&
		      atomic_dec_return(&rs->events_left) >= 0;
		goto out;
	}

	if (!(rs->flags & RATELIMIT_STARTED)) {
		rs->window_start = jiffies;
		rs->flags |= RATELIMIT_STARTED;
		atomic_set(&rs->events_left, burst);
	} else if (time_after(jiffies, rs->window_start + (unsigned long)interval)) {
		atomic_set(&rs->events_left, burst);
		rs->window_start = jiffies;
		if (!(rs->flags & RATELIMIT_REPORT_ON_RELEASE)) {
			int missed = atomic_xchg(&rs->suppressed, 0);
			if (missed)
				printk_deferred_emit(KERN_WARNING "%s: %d callbacks suppressed\n", func, missed);
		}
	}
	ret = atomic_read(&rs->events_left) > 0 && atomic_dec_return(&rs->events_left) >= 0;
	raw_spin_unlock(&rs->lock);
	local_irq_restore(flags);
out:
	if (!ret)
		atomic_inc(&rs->suppressed);
	return ret;
}
