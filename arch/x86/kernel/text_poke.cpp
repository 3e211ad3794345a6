// Writing live kernel text. Until the private poking address space exists every write goes
// through the early writer, which is only sound while one CPU runs: a write once init runs
// warns once. (text_poke_area_init stays the empty start-up step until then.)
#include <asm/alternative.h>
#include <asm/text-patching.h>
#include <zantor/bug.h>
#include <zantor/mutex.h>
#include <zantor/start.h>

void *kernel_text_write_nolock(void *addr, const void *bytes, size_t len)
{
	WARN_ONCE(system_state >= SYSTEM_RUNNING,
		  "kernel text written through the early writer after start-up\n");
	return text_write_early(addr, bytes, len);
}

void *kernel_text_write(void *addr, const void *bytes, size_t len)
{
	lockdep_assert_held(&text_patch_mutex);
	return kernel_text_write_nolock(addr, bytes, len);
}

// One CPU runs until SMP start-up arrives, so serialising this one is serialising all.
void text_sync_all_cpus(void)
{
	text_serialize();
}
