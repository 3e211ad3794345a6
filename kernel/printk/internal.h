// Shared state and helpers of the kernel log's files: the store, the record formats, the
// console registry and lock, and the flush decision.
//
// Lock order: console list mutex, then the console semaphore, then the console owner lock
// (raw, interrupts off). The log ring itself takes no lock.
#pragma once

#include <zantor/panic.h>

#include <stdarg.h>
#include <zantor/console.h>
#include <zantor/jiffies.h>
#include <zantor/printk.h>
#include <zantor/printk_ringbuffer.h>
#include <zantor/types.h>

// A record's text holds at most PRINTK_MESSAGE_MAX - 1 bytes.
constexpr unsigned int PRINTK_MESSAGE_MAX = 1024;
constexpr unsigned int PRINTK_PREFIX_MAX = 48;
constexpr unsigned int LOG_OUTBUF_SIZE = 2048;
constexpr unsigned int LOG_SCRATCH_SIZE = 1024;

// Whether a panic is under way, and on which CPU.
static inline bool this_cpu_in_panic(void) { return panic_on_this_cpu(); }
static inline bool other_cpu_in_panic(void) { return panic_on_other_cpu(); }


// Printing buffers: formatted output and a scratch area for raw text and notices.
struct log_print_buffers {
	char outbuf[LOG_OUTBUF_SIZE];
	char scratchbuf[LOG_SCRATCH_SIZE];
};

struct log_formatted_message {
	struct log_print_buffers *pbufs;
	unsigned int outbuf_len;
	u64 seq;
	unsigned long dropped;  // records skipped between the asked-for and the found one
};

// record_format.cpp
bool log_format_next_record(struct log_formatted_message *m, u64 seq, bool is_extended,
			    bool may_suppress);
size_t record_print_text(struct printk_info *info, char *buf, size_t size, bool syslog, bool time);
void console_prepend_dropped(struct log_formatted_message *m, unsigned long dropped);
extern bool printk_time;
extern bool console_no_auto_verbose;
extern bool console_suspend_enabled;
extern bool ignore_loglevel;
extern bool console_msg_format_syslog;

// printk.cpp
void log_wake_request(int bits);
constexpr int LOG_WAKE_READERS = 0x01;
constexpr int LOG_FLUSH_CONSOLES = 0x02;
extern bool printk_percpu_data_ready_flag;
extern u64 syslog_seq;
// The store's nesting counter of this context (at most four stores active).
u8 *log_recursion_counter(void);
// The "log_buf_len=" option: 0 or -EINVAL for an empty value.
int log_buf_len_setup(char *str);  // the syslog reader's position; the readers come later
// Start-up memory for the dynamic ring (weak stand-ins until the boot allocator exists).
void *log_early_alloc(size_t size);
void log_early_free(void *ptr, size_t size);

// flush_policy.cpp
enum nbcon_prio { NBCON_PRIO_NONE = 0, NBCON_PRIO_NORMAL, NBCON_PRIO_EMERGENCY, NBCON_PRIO_PANIC };
struct console_flush_type {
	bool nbcon_atomic;    // flush non-blocking consoles directly
	bool nbcon_offload;   // wake their printer threads
	bool legacy_direct;   // flush legacy consoles in this context
	bool legacy_offload;  // defer legacy flushing to interrupt work
};
enum nbcon_prio nbcon_cpu_priority(void);
void printk_get_console_flush_type(struct console_flush_type *ft);
void printk_get_console_flush_type_prio(struct console_flush_type *ft, int prio);
bool is_printk_legacy_deferred(void);

// console.cpp
extern bool have_legacy_console;
extern bool have_nbcon_console;
extern bool have_boot_console;
extern bool printk_kthreads_running;
extern bool printk_offload_blocked;
extern bool legacy_allow_panic_sync;
extern bool keep_bootcon;
bool console_trylock_spinning(void);
bool printk_cpu_sync_owned(void);
