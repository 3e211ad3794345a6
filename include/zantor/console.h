// Consoles: the output devices that receive the kernel log as lines of text, their registry,
// the "console=" table and the console lock that serialises legacy console output.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct tty_driver;

// Console flags.
constexpr u16 CON_PRINTBUFFER = 1;  // print the whole log on registration
constexpr u16 CON_CONSDEV = 2;      // the console device (at most one, first on the list)
constexpr u16 CON_ENABLED = 4;
constexpr u16 CON_BOOT = 8;         // an early console, dropped when a real one registers
constexpr u16 CON_ANYTIME = 16;     // may print on a CPU that is not online
constexpr u16 CON_BRL = 32;         // braille: never printed here
constexpr u16 CON_EXTENDED = 64;    // /dev/kmsg-style lines
constexpr u16 CON_SUSPENDED = 128;
constexpr u16 CON_NBCON = 256;      // prints without the console lock

// One console, owned by its driver; linked into the console list while registered.
struct console_driver {
	char name[16];
	short index;  // -1: any, chosen at registration
	void (*write)(struct console_driver *con, const char *text, unsigned int len);
	int (*read)(struct console_driver *con, char *buf, unsigned int len);
	struct tty_driver *(*device)(struct console_driver *con, int *index);
	void (*unblank)(void);
	int (*setup)(struct console_driver *con, char *options);
	int (*exit)(struct console_driver *con);
	int (*match)(struct console_driver *con, char *name, int index, char *options);
	u16 flags;              // changed under the list mutex, read by printing contexts
	u64 seq;                // next record to print (console lock)
	unsigned long dropped;  // records lost before this console printed them (console lock)
	void *data;
	struct console_driver *next;  // console list (list mutex; walked under the console SRCU)
};

// The first console is the preferred one.
extern struct console_driver *console_list;
extern int console_set_on_cmdline;
// The early console chosen by "earlyprintk=", if any.
extern struct console_driver *early_console;

// Returns 0 or a negative errno (-ENODEV for an unregistered console).
void register_console(struct console_driver *con);
[[nodiscard]] int unregister_console(struct console_driver *con);

void console_lock(void);
[[nodiscard]] int console_trylock(void);
void console_unlock(void);
[[nodiscard]] int is_console_locked(void);
// Whether the console lock's holder allows the printing path to sleep (read without the lock).
[[nodiscard]] bool console_sleep_allowed(void);
void console_list_lock(void);
void console_list_unlock(void);
[[nodiscard]] int console_srcu_read_lock(void);
void console_srcu_read_unlock(int cookie);

// "console=" entries: name and index, a device name, or options.
[[nodiscard]] int console_cmdline_add(const char *name, int index, char *options);
[[nodiscard]] int match_devname_and_update_preferred_console(const char *devname, const char *name,
							      int index);
void console_force_preferred_locked(struct console_driver *con);

void console_suspend(struct console_driver *con);
void console_resume(struct console_driver *con);
void console_suspend_all(void);
void console_resume_all(void);
void console_unblank_all(void);
void console_panic_flush(int mode);
void console_replay_log(void);
void console_kick_flush(void);
void console_allow_legacy_panic_print(void);
// Waits until the consoles reached the log's end or the time-out passed.
bool console_wait_flushed(unsigned int timeout_ms, bool reset_on_progress);
struct tty_driver *console_terminal_driver(int *index);

// The emergency sections of this CPU: output reaches the consoles at once.
void console_emergency_section_enter(void);
void console_emergency_section_exit(void);

// The printk CPU lock keeps one CPU's multi-line output together. Interrupts off around it.
[[nodiscard]] int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);

// Formats into a 512-byte buffer and writes it to the early console, if there is one.
__printf(1, 2) void early_console_printf(const char *fmt, ...);

// Start-up: the console drivers' init calls, and the retirement of boot consoles that live in
// start-up memory.
void console_init(void);

// A console driver's init call, run by console_init in link order (place-relative
// entries in a section the linker brackets with __start_/__stop_con_initcall).
typedef int (*console_initcall_t)(void);
#define console_initcall(fn)                                                      \
	static void __used __section(".init.text") __con_initcall_stub_##fn(void)  \
	{                                                                       \
		__asm__ __volatile__(".pushsection con_initcall, \"a\"\n\t"     \
				     ".balign 4\n\t"                            \
				     ".long %c0 - .\n\t"                        \
				     ".popsection" :: "i"(fn));                   \
	}
