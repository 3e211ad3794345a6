// The name tables of the feature and bug bits, expanded at compile time from the one list in
// asm/cpufeatures.h, and the names of the power-management bits.
#include <asm/cpufeature.h>

namespace {

constexpr x86_flag_name_tables build_name_tables()
{
	x86_flag_name_tables t{};
#define NAME_FEATURE(id, word, bit, name) t.caps[(word) * 32 + (bit)] = name;
#define NAME_BUG(id, word, bit, name) t.bugs[((word) - NCAPINTS) * 32 + (bit)] = name;
	X86_FEATURE_LIST(NAME_FEATURE)
	X86_BUG_LIST(NAME_BUG)
#undef NAME_FEATURE
#undef NAME_BUG
	return t;
}

// A bit listed twice would silently lose a name: refuse to build instead.
constexpr bool list_bits_unique()
{
	bool seen[X86_CAP_BITS] = {};
	bool ok = true;
#define SEEN(id, word, bit, name)                                                    \
	if ((bit) > 31 || seen[(word) * 32 + (bit)])                                 \
		ok = false;                                                          \
	seen[(word) * 32 + (bit)] = true;
	X86_FEATURE_LIST(SEEN)
	X86_BUG_LIST(SEEN)
#undef SEEN
	return ok;
}
static_assert(list_bits_unique(), "a bit appears twice in the feature list");

} // namespace

constinit const x86_flag_name_tables x86_flag_names = build_name_tables();

const char *const x86_power_flags[32] = {
	"ts", "fid", "vid", "ttp", "tm", "stc", "100mhzsteps", "hwpstate",
	"", "cpb", "eff_freq_ro", "proc_feedback", "acc_power",
};

const char *x86_cap_name(u32 bit)
{
	if (bit < X86_FEATURE_BITS)
		return x86_flag_names.caps[bit];
	if (bit < X86_CAP_BITS)
		return x86_flag_names.bugs[bit - X86_FEATURE_BITS];
	return nullptr;
}
