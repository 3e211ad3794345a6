// The taint mask: its flags and letters, the taint strings of reports, the panic-on-taint
// setting and writes of the kernel.tainted control.
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/seq_buf.h>
#include <zantor/string.h>
#include <zantor/taint.h>

static unsigned long taint_mask;  // atomic bit sets only
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;

const struct taint_flag_entry taint_flags[TAINT_FLAGS_COUNT] = {
	{ 'P', 'G', true, "PROPRIETARY_MODULE" },
	{ 'F', ' ', true, "FORCED_MODULE" },
	{ 'S', ' ', false, "CPU_OUT_OF_SPEC" },
	{ 'R', ' ', false, "FORCED_RMMOD" },
	{ 'M', ' ', false, "MACHINE_CHECK" },
	{ 'B', ' ', false, "BAD_PAGE" },
	{ 'U', ' ', false, "USER" },
	{ 'D', ' ', false, "DIE" },
	{ 'A', ' ', false, "OVERRIDDEN_ACPI_TABLE" },
	{ 'W', ' ', false, "WARN" },
	{ 'C', ' ', true, "CRAP" },
	{ 'I', ' ', false, "FIRMWARE_WORKAROUND" },
	{ 'O', ' ', true, "OOT_MODULE" },
	{ 'E', ' ', true, "UNSIGNED_MODULE" },
	{ 'L', ' ', false, "SOFTLOCKUP" },
	{ 'K', ' ', true, "LIVEPATCH" },
	{ 'X', ' ', true, "AUX" },
	{ 'T', ' ', true, "RANDSTRUCT" },
	{ 'N', ' ', true, "TEST" },
	{ 'J', ' ', true, "FWCTL" },
};

// Sets one bit; panics when the mask now meets the panic-on-taint mask, which is cleared first
// so that the panic path cannot come back here.
static void taint_bit_set(unsigned int flag)
{
	unsigned long mask = __atomic_or_fetch(&taint_mask, 1ul << flag, __ATOMIC_SEQ_CST);
	if (mask & READ_ONCE(panic_on_taint)) {
		WRITE_ONCE(panic_on_taint, 0ul);
		panic("panic_on_taint set ...");
	}
}

void add_taint(unsigned int flag, int lockdep_ok)
{
	if (flag >= TAINT_FLAGS_COUNT)
		return;
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");
	taint_bit_set(flag);
}

bool test_taint(unsigned int flag)
{
	return flag < TAINT_FLAGS_COUNT && ((taint_mask_get() >> flag) & 1);
}

unsigned long taint_mask_get(void)
{
	return __atomic_load_n(&taint_mask, __ATOMIC_RELAXED);
}

void taint_string_write(struct seq_buf *s, bool verbose)
{
	unsigned long mask = taint_mask_get();

	if (!mask) {
		seq_buf_puts(s, "Not tainted");
		return;
	}
	seq_buf_puts(s, "Tainted: ");
	const char *sep = "";
	for (unsigned int i = 0; i < TAINT_FLAGS_COUNT; i++) {
		const struct taint_flag_entry *t = &taint_flags[i];
		bool set = (mask >> i) & 1;
		if (!verbose) {
			seq_buf_putc(s, set ? t->c_true : t->c_false);
		} else if (set) {
			seq_buf_printf(s, "%s[%c]=%s", sep, t->c_true, t->desc);
			sep = ", ";
		}
	}
}

// Shared by both forms: the last caller's text wins.
static char taint_buf[160];

static const char *taint_summary_fill(bool verbose)
{
	struct seq_buf s;

	seq_buf_init(&s, taint_buf, sizeof(taint_buf));
	taint_string_write(&s, verbose);
	size_t used = seq_buf_used(&s);
	taint_buf[used < sizeof(taint_buf) ? used : sizeof(taint_buf) - 1] = '\0';
	return taint_buf;
}

const char *taint_summary_string(void)
{
	return taint_summary_fill(false);
}

const char *taint_summary_string_verbose(void)
{
	return taint_summary_fill(true);
}

int taint_mask_write(unsigned long value, bool capable_sys_admin)
{
	if (!capable_sys_admin)
		return -EPERM;
	if (panic_on_taint_nousertaint && (value & READ_ONCE(panic_on_taint)))
		return -EINVAL;
	for (unsigned int i = 0; i < TAINT_FLAGS_COUNT; i++)
		if ((value >> i) & 1)
			taint_bit_set(i);
	return 0;
}

// "panic_on_taint=<hex mask>[,nousertaint]"
int __init panic_on_taint_setup(char *s)
{
	unsigned long mask;

	if (!s)
		return -EINVAL;
	char *comma = strchr(s, ',');
	if (comma)
		*comma = '\0';
	int err = kstrtoul(s, 16, &mask);
	if (comma)
		*comma = ',';
	if (err)
		return -EINVAL;
	mask &= TAINT_FLAGS_MAX;
	if (!mask)
		return -EINVAL;
	panic_on_taint = mask;
	if (comma && !strcmp(comma + 1, "nousertaint"))
		panic_on_taint_nousertaint = true;
	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", panic_on_taint,
		panic_on_taint_nousertaint ? "enabled" : "disabled");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);
