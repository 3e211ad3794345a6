// Pointer hashing: plain %p prints a keyed hash of the address instead of the address, so that
// logs do not reveal the kernel's layout. Holds the key, its start-up, and the boot options and
// notice that switch hashing off.
#include "vsprintf.h"

#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/pointer_hash.h>
#include <zantor/printk.h>
#include <zantor/rng_ready.h>
#include <zantor/siphash.h>
#include <zantor/string.h>

bool no_hash_pointers;
// Start-up choices; fixed once the slab allocator has started.
int pointer_hash_mode;
int debug_boot_weak_hash;

namespace {

// Written once per boot: the key first, then the ready byte with release order; readers test the
// byte with acquire order before they use the key.
struct siphash_key pointer_hash_key;
u8 pointer_hash_key_ready;

bool pointer_hash_ready(void)
{
	return __atomic_load_n(&pointer_hash_key_ready, __ATOMIC_ACQUIRE) != 0;
}

unsigned long pointer_hash(const void *ptr)
{
	return static_cast<unsigned long>(siphash_1u32(reinterpret_cast<uintptr_t>(ptr), &pointer_hash_key));
}

void pointer_key_fill(struct rng_ready_callback *cb)
{
	(void)cb;
	get_random_bytes(&pointer_hash_key, sizeof(pointer_hash_key));
	__atomic_store_n(&pointer_hash_key_ready, 1, __ATOMIC_RELEASE);
}

struct rng_ready_callback pointer_key_callback = { pointer_key_fill, nullptr };

void unhashed_pointers_notice(void)
{
	static const char *const lines[] = {
		"**********************************************************",
		"**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **",
		"**                                                      **",
		"** This system shows unhashed kernel memory addresses   **",
		"** via the console, logs, and other interfaces. This    **",
		"** might reduce the security of your system.            **",
		"**                                                      **",
		"** If you see this message and you are not debugging    **",
		"** the kernel, report this immediately to your system   **",
		"** administrator!                                       **",
		"**                                                      **",
		"** Use hash_pointers=always to force this mode off      **",
		"**                                                      **",
		"**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **",
		"**********************************************************",
	};
	for (const char *line : lines)
		pr_warn("%s\n", line);
}

} // namespace

int __init pointer_hash_key_init(void)
{
	return run_when_rng_ready(&pointer_key_callback);
}

int __init hash_pointers_mode_parse(char *value)
{
	if (!value) {
		pr_warn("Hash pointers mode empty; falling back to auto.\n");
		pointer_hash_mode = HASH_MODE_AUTO;
	} else if (strncmp(value, "auto", 4) == 0) {
		pr_info("Hash pointers mode set to auto.\n");
		pointer_hash_mode = HASH_MODE_AUTO;
	} else if (strncmp(value, "never", 5) == 0) {
		pr_info("Hash pointers mode set to never.\n");
		pointer_hash_mode = HASH_MODE_NEVER;
	} else if (strncmp(value, "always", 6) == 0) {
		pr_info("Hash pointers mode set to always.\n");
		pointer_hash_mode = HASH_MODE_ALWAYS;
	} else {
		pr_warn("Unknown hash_pointers mode '%s' specified; assuming auto.\n", value);
		pointer_hash_mode = HASH_MODE_AUTO;
	}
	return 0;
}

int __init no_hash_pointers_enable(char *value)
{
	(void)value;
	static char never[] = "never";
	return hash_pointers_mode_parse(never);
}

int __init debug_boot_weak_hash_enable(char *value)
{
	(void)value;
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}

early_param("hash_pointers", hash_pointers_mode_parse);
early_param("no_hash_pointers", no_hash_pointers_enable);
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);
subsys_initcall(pointer_hash_key_init);

void pointer_hash_mode_finalize(bool debugging_requested)
{
	switch (pointer_hash_mode) {
	case HASH_MODE_ALWAYS:
		no_hash_pointers = false;
		return;
	case HASH_MODE_NEVER:
		no_hash_pointers = true;
		break;
	default:
		no_hash_pointers = debugging_requested;
		break;
	}
	if (no_hash_pointers)
		unhashed_pointers_notice();
}

int pointer_hash_value(const void *ptr, unsigned long *result)
{
	if (!pointer_hash_ready())
		return -EBUSY;
	*result = pointer_hash(ptr);
	return 0;
}

char *format_hashed_pointer(char *buf, char *end, const void *ptr, struct format_spec fspec)
{
	const unsigned long value = reinterpret_cast<unsigned long>(ptr);

	if (no_hash_pointers || !ptr || value > 0xfffff000u)
		return format_pointer_value(buf, end, value, fspec);
	if (debug_boot_weak_hash)
		return format_pointer_value(buf, end, value * 0x61C88647u, fspec);
	if (!pointer_hash_ready()) {
		fspec.field_width = 2 * sizeof(ptr);
		return format_error_text(buf, end, "(ptrval)", fspec);
	}
	return format_pointer_value(buf, end, pointer_hash(ptr), fspec);
}
