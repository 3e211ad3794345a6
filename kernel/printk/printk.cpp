// The log record store and the printk entry: level prefixes, caller identity, continuation
// lines, truncation, recursion limits, and what happens after a store (console flush in the
// caller, deferred flush through interrupt work, reader wake-ups).
#include <asm/delay.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/init.h>
#include <zantor/irq_work.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/sprintf.h>

#include "internal.h"

// The start-up code owns the definition; this one serves builds without it (host tests).
__attribute__((weak)) int console_printk[4] = { 7, 4, 1, 7 };
int printk_suppressed;
bool printk_time = true;
bool ignore_loglevel;
bool printk_percpu_data_ready_flag;

// The time stamp of records. Timekeeping provides the real clock; this stand-in (0) serves builds
// without it (host tests).
__attribute__((weak)) u64 local_clock(void)
{
	return 0;
}

bool console_no_auto_verbose;
int printk_delay_msec;

namespace {

atomic_t force_con_count;

// Recursion counters: [0] NMI, [1] everything else. Global until per-CPU data is ready.
u8 printk_count_early[2];
DEFINE_PER_CPU(u8, printk_count);
DEFINE_PER_CPU(u8, printk_count_nmi);

} // namespace

u8 *log_recursion_counter(void)
{
	bool nmi = in_nmi();

	if (!READ_ONCE(printk_percpu_data_ready_flag))
		return &printk_count_early[nmi ? 0 : 1];
	return nmi ? this_cpu_ptr(&printk_count_nmi) : this_cpu_ptr(&printk_count);
}

namespace {

// The writer: its task's PID, or the CPU for interrupt and NMI context.
u32 log_caller_id(void)
{
	return in_task() ? (u32)task_pid_nr(current) : 0x80000000u + raw_smp_processor_id();
}

// Length of the leading level prefix pairs of text. The first level digit sets *level when
// it is still the default; "c" sets the continuation flag; any other character ends the
// prefix and stays in the text.
u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;

	while (text[0] == KERN_SOH_ASCII && text[1]) {
		char c = text[1];
		if (c >= '0' && c <= '7') {
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = c - '0';
		} else if (c == 'c') {
			if (flags)
				*flags |= LOG_CONT;
		} else {
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

// Formats into a record's text area of size bytes; drops one trailing newline (setting the
// newline flag) and, for kernel messages, the level prefix.
u16 log_format_text(char *text, size_t size, int facility, u8 *flags, const char *fmt, va_list args)
{
	u16 text_len = vscnprintf(text, size, fmt, args);

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags |= LOG_NEWLINE;
	}
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			__builtin_memmove(text, text + prefix_len, text_len);
		}
	}
	return text_len;
}

// A message that found no room is cut to a quarter of the log text and marked.
const char trunc_msg[] = "<truncated>";

void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = (1u << prb->text_data_ring.size_bits) / 4;

	if (*text_len > max_text_len)
		*text_len = max_text_len;
	*trunc_msg_len = sizeof(trunc_msg) - 1;
	if (*text_len >= *trunc_msg_len)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

int log_store_locked(int facility, int level, const struct dev_printk_info *dev_info,
		     const char *fmt, va_list args)
{
	// Stamp and caller first, before any work.
	u64 ts_nsec = local_clock();
	u32 caller_id = log_caller_id();
	struct prb_write_handle e;
	struct prb_record_buffers r;
	char prefix_buf[8];
	u16 trunc_msg_len = 0;
	u8 flags = 0;
	va_list args2;

	// Measure once into 8 bytes: the full length and the leading prefix bytes.
	va_copy(args2, args);
	int measured = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2);
	va_end(args2);
	u16 reserve_size = (u32)measured + 1 > PRINTK_MESSAGE_MAX ? PRINTK_MESSAGE_MAX : measured + 1;

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;
	if (atomic_read(&force_con_count))
		flags |= LOG_FORCE_CON;

	if (flags & LOG_CONT) {
		prb_record_buffers_init(&r, nullptr, nullptr, reserve_size);
		if (prb_reopen_last_record(&e, prb, &r, caller_id, PRINTK_MESSAGE_MAX)) {
			u16 text_len = log_format_text(&r.text_buf[r.info->text_len], reserve_size,
						       facility, &flags, fmt, args);
			r.info->text_len += text_len;
			if (flags & LOG_FORCE_CON)
				r.info->flags |= LOG_FORCE_CON;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_finalize_record(&e);
			} else {
				prb_commit_record(&e);
			}
			return text_len;
		}
	}

	prb_record_buffers_init(&r, nullptr, nullptr, reserve_size);
	if (!prb_reserve_record(&e, prb, &r)) {
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_record_buffers_init(&r, nullptr, nullptr, reserve_size + trunc_msg_len);
		if (!prb_reserve_record(&e, prb, &r))
			return 0;
	}
	u16 text_len = log_format_text(r.text_buf, reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		__builtin_memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = facility;
	r.info->level = level & 7;
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		__builtin_memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));
	// An incomplete line stays committed so that the caller's next fragment can extend it.
	if (flags & LOG_NEWLINE)
		prb_finalize_record(&e);
	else
		prb_commit_record(&e);
	return text_len + trunc_msg_len;
}

int log_store_message(int facility, int level, const struct dev_printk_info *dev_info,
		      const char *fmt, va_list args)
{
	unsigned long irqflags;
	int len = 0;

	local_irq_save(irqflags);
	u8 *recursion = log_recursion_counter();
	// At most four nested stores per context: a console that logs from its write routine
	// must not recurse without bound.
	if (*recursion <= 3) {
		(*recursion)++;
		len = log_store_locked(facility, level, dev_info, fmt, args);
		(*recursion)--;
	}
	local_irq_restore(irqflags);
	return len;
}

// Wake-up state: bits per CPU, served by a lazy interrupt-work item per CPU.
DEFINE_PER_CPU(int, printk_pending);

void log_wake_work(struct irq_work *work);
DEFINE_PER_CPU_INIT(struct irq_work, log_wake_item, IRQ_WORK_INIT_LAZY(log_wake_work));

// Nobody can sleep on the log yet: the readers come with /dev/kmsg and syslog.
bool log_readers_waiting(void)
{
	return false;
}

void log_wake_work(struct irq_work *)
{
	int pending = __atomic_exchange_n(this_cpu_ptr(&printk_pending), 0, __ATOMIC_SEQ_CST);

	if ((pending & LOG_FLUSH_CONSOLES) && !other_cpu_in_panic() && console_trylock())
		console_unlock();
	// Waking the readers' queue comes with the readers.
}

int printk_boot_ignore_loglevel(char *)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}

} // namespace

early_param("ignore_loglevel", printk_boot_ignore_loglevel);

void log_wake_request(int bits)
{
	if (!READ_ONCE(printk_percpu_data_ready_flag))
		return;
	if (WARN_ON_ONCE(READ_ONCE(printk_offload_blocked)))
		return;
	preempt_disable();
	// Pairs with the barrier of a reader about to sleep: it sees the record or is seen.
	smp_mb();
	if (log_readers_waiting() || (bits & LOG_FLUSH_CONSOLES)) {
		__atomic_fetch_or(this_cpu_ptr(&printk_pending), bits, __ATOMIC_SEQ_CST);
		irq_work_queue(this_cpu_ptr(&log_wake_item));
	}
	preempt_enable();
}

void log_reader_wake(void)
{
	log_wake_request(LOG_WAKE_READERS);
}

static void log_defer_console_output(void)
{
	log_wake_request(LOG_WAKE_READERS | LOG_FLUSH_CONSOLES);
}

void log_flush_kick(void)
{
	struct console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct) {
		if (console_trylock())
			console_unlock();
	} else if (ft.legacy_offload) {
		log_defer_console_output();
	}
}

bool printk_percpu_ready(void)
{
	return READ_ONCE(printk_percpu_data_ready_flag);
}

int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info,
		 const char *fmt, va_list args)
{
	struct console_flush_type ft;

	if (unlikely(READ_ONCE(printk_suppressed)))
		return 0;
	if (unlikely(other_cpu_in_panic()))
		return 0;

	printk_get_console_flush_type(&ft);
	if (level == LOGLEVEL_SCHED) {
		// The caller may hold scheduler locks: no console work and no wake-up here.
		level = LOGLEVEL_DEFAULT;
		ft.legacy_offload |= ft.legacy_direct && !READ_ONCE(printk_offload_blocked);
		ft.legacy_direct = false;
	}

	// A message delay ("printk_delay") slows the log down to a readable pace, 1 ms at a time.
	for (int ms = READ_ONCE(printk_delay_msec); ms > 0; ms--)
		udelay(1000);

	int printed_len = log_store_message(facility, level, dev_info, fmt, args);

	// Non-blocking consoles and their printer threads do not exist yet: nbcon_atomic and
	// nbcon_offload are never set.
	if (ft.legacy_direct) {
		preempt_disable();
		if (console_trylock_spinning())
			console_unlock();
		preempt_enable();
	}
	if (ft.legacy_offload)
		log_defer_console_output();
	else if (!READ_ONCE(printk_offload_blocked))
		log_wake_request(LOG_WAKE_READERS);
	return printed_len;
}

int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

int vprintk_deferred_emit(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

int printk_deferred_emit(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int len = vprintk_deferred_emit(fmt, args);
	va_end(args);
	return len;
}

void console_verbose(void)
{
	if (console_loglevel && !console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

void printk_force_console_enter(void)
{
	atomic_inc(&force_con_count);
}

void printk_force_console_exit(void)
{
	atomic_dec(&force_con_count);
}
