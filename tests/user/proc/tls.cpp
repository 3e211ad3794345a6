// TLS rows: a descriptor found, loaded through %gs, read back and cleared; the CPUID switch.
#include "rows.h"

struct user_desc { unsigned int entry_number, base_addr, limit, flags; };
constexpr unsigned int DESC_DATA_FLAGS = 0x51;       // seg_32bit, limit_in_pages, useable
constexpr unsigned int DESC_EMPTY_FLAGS = 0x28;      // read_exec_only, seg_not_present

static unsigned int tls_block[4] = { 0x600dcafe };

void rows_tls(void)
{
	struct user_desc d = { ~0u, (unsigned int)tls_block, 0xfffff, DESC_DATA_FLAGS };
	long r = syscall(NR_set_thread_area, (long)&d);
	unsigned int seen = 0;
	if (r == 0 && d.entry_number == 6) {
		unsigned short sel = (unsigned short)(d.entry_number * 8 + 3);
		__asm__ __volatile__("movw %1, %%gs\n\tmovl %%gs:0, %0" : "=r"(seen) : "r"(sel));
	}
	if (r == 0 && d.entry_number == 6 && seen == 0x600dcafe)
		ok("user/tls-set-load");
	else
		not_ok("user/tls-set-load", "set_thread_area %ld, entry %u, read 0x%x", r, d.entry_number, seen);

	struct user_desc g = { 6, 0, 0, 0 };
	r = syscall(NR_get_thread_area, (long)&g);
	CHECK("user/tls-get", r == 0 && g.base_addr == d.base_addr && g.limit == d.limit &&
				      (g.flags & 0x5f) == (d.flags & 0x5f));

	unsigned short null_sel = 0;
	__asm__ __volatile__("movw %0, %%gs" : : "r"(null_sel));
	struct user_desc empty = { 6, 0, 0, DESC_EMPTY_FLAGS };
	r = syscall(NR_set_thread_area, (long)&empty);
	struct user_desc after = { 6, 1, 1, 0 };
	long r2 = syscall(NR_get_thread_area, (long)&after);
	CHECK("user/tls-clear", r == 0 && r2 == 0 && after.base_addr == 0 && after.limit == 0);

	CHECK("user/tls-arch-prctl-get-cpuid", syscall(NR_arch_prctl, 0x1011, 0) == 1);
}
