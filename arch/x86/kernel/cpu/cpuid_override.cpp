// Boot options that change the identified features: the early words that identification reads
// from the command line itself ("setcpuid=", "clearcpuid=", "nofxsr", "noxsave", "fred", ...)
// and the options that the option parser hands to CPU identification.
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/printk.h>
#include <zantor/string.h>
#include <zantor/taint.h>

#include "cpu.h"

// Longest option value taken, terminator included; the rest of a longer list is cut.
static constexpr int CPUID_OVERRIDE_MAX = 128;

static bool cpuid_override_name_apply(const char *item, bool set, const char *opt)
{
	for (u32 bit = 0; bit < X86_CAP_BITS; bit++) {
		const char *name = x86_cap_name(bit);
		if (!name || strcmp(name, item) != 0)
			continue;
		const char *kind = bit < X86_FEATURE_BITS ? "feature" : "bug";
		if (set) {
			pr_warn("%s: force-enabling CPU %s flag: %s\n", opt, kind, name);
			feature_force(bit);
		} else {
			pr_warn("%s: force-disabling CPU %s flag: %s\n", opt, kind, name);
			feature_clear_everywhere(bit);
		}
		return true;
	}
	return false;
}

bool cpuid_override_parse(const char *list, bool set)
{
	const char *opt = set ? "setcpuid" : "clearcpuid";
	char buf[CPUID_OVERRIDE_MAX];
	strscpy(buf, list, sizeof(buf));

	bool changed = false;
	char *cursor = buf;
	char *item;
	while ((item = strsep(&cursor, ",")) != nullptr) {
		if (!*item)
			continue;
		unsigned int bit;
		if (kstrtouint(item, 10, &bit) == 0) {
			// Only feature bits can be named by number.
			if (bit >= X86_FEATURE_BITS)
				continue;
			if (set)
				pr_warn("setcpuid: force-enabling CPU feature flag:");
			else
				pr_warn("clearcpuid: force-disabling CPU feature flag:");
			const char *name = x86_cap_name(bit);
			if (name)
				pr_cont(" %s\n", name);
			else
				pr_cont(" %d:%d\n", (int)(bit / 32), (int)(bit % 32));
			if (set)
				feature_force(bit);
			else
				feature_clear_everywhere(bit);
			changed = true;
			continue;
		}
		if (cpuid_override_name_apply(item, set, opt)) {
			changed = true;
			continue;
		}
		pr_warn("%s: unknown CPU flag: %s", opt, item);
	}
	return changed;
}

void cpu_early_options_parse(struct cpu_info_record *c, const char *cmdline)
{
	(void)c;
	static const struct {
		const char *word;
		u32 feature;
	} clear_words[] = {
		{ "nofxsr", X86_FEATURE_FXSR },
		{ "noxsave", X86_FEATURE_XSAVE },
		{ "noxsaveopt", X86_FEATURE_XSAVEOPT },
		{ "noxsaves", X86_FEATURE_XSAVES },
		{ "nousershstk", X86_FEATURE_USER_SHSTK },
	};

	if (cmdline_find_option_bool(cmdline, "no387") > 0)
		pr_err("Option 'no387' required CONFIG_MATH_EMULATION enabled.\n");
	for (const auto &w : clear_words) {
		if (cmdline_find_option_bool(cmdline, w.word) > 0)
			feature_clear_everywhere(w.feature);
	}

	char arg[CPUID_OVERRIDE_MAX];
	// fred stays only when asked for by "fred=on".
	if (cmdline_find_option(cmdline, "fred", arg, sizeof(arg)) < 0 || strcmp(arg, "on") != 0)
		feature_clear_everywhere(X86_FEATURE_FRED);

	bool changed = false;
	if (cmdline_find_option(cmdline, "clearcpuid", arg, sizeof(arg)) >= 0)
		changed |= cpuid_override_parse(arg, false);
	if (cmdline_find_option(cmdline, "setcpuid", arg, sizeof(arg)) >= 0)
		changed |= cpuid_override_parse(arg, true);
	if (changed) {
		pr_warn("!!! setcpuid=/clearcpuid= in use, this is for TESTING ONLY, may break things horribly. Tainting kernel.\n");
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
	}
}

// Already handled by the early identification; claimed here so that the parser does not pass
// them on as unknown words.
static int __init setcpuid_setup(char *)
{
	return 1;
}
__setup("setcpuid=", setcpuid_setup);

static int __init clearcpuid_setup(char *)
{
	return 1;
}
__setup("clearcpuid=", clearcpuid_setup);

static int __init nofsgsbase_setup(char *arg)
{
	if (arg && *arg)
		return 0;
	feature_clear_everywhere(X86_FEATURE_FSGSBASE);
	pr_info("FSGSBASE disabled via kernel command line\n");
	return 1;
}
__setup("nofsgsbase", nofsgsbase_setup);

static int __init noinvpcid_setup(char *arg)
{
	if (arg)
		return -EINVAL;
	if (boot_cpu_has(X86_FEATURE_INVPCID)) {
		feature_clear_everywhere(X86_FEATURE_INVPCID);
		pr_info("noinvpcid: INVPCID feature disabled\n");
	}
	return 0;
}
early_param("noinvpcid", noinvpcid_setup);

static int __init serialnumber_setup(char *)
{
	disable_x86_serial_nr = false;
	return 1;
}
__setup("serialnumber", serialnumber_setup);

static int __init cachesize_setup(char *arg)
{
	int size;
	if (!arg || kstrtoint(arg, 0, &size))
		return 0;
	cachesize_override = size;
	return 1;
}
__setup("cachesize=", cachesize_setup);

static int __init tlbi_setup(char *arg)
{
	if (arg && strcmp(arg, "ipi") == 0)
		feature_clear_everywhere(X86_FEATURE_INVLPGB);
	return 1;
}
__setup("tlbi=", tlbi_setup);
