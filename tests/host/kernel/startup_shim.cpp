// Host stand-ins for what the start-up code takes from the kernel image: the boot command-line
// buffer, the boot-option table bounds, boot-time memory over malloc, the tick counter and the
// image's text ranges (two fake arrays).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zantor/bootmem.h>
#include <zantor/extable.h>
#include <zantor/init.h>

#include "startup_shim.h"

extern "C" char boot_cmdline_buffer[2048];
char boot_cmdline_buffer[2048];

const struct boot_option_entry *boot_option_table_start;
const struct boot_option_entry *boot_option_table_end;

volatile unsigned long jiffies;

char shim_fake_text[64];
char shim_fake_inittext[64];
const struct kernel_text_ranges kernel_text = {
	shim_fake_text, shim_fake_text + sizeof(shim_fake_text),
	shim_fake_inittext, shim_fake_inittext + sizeof(shim_fake_inittext),
};

static bool bootmem_fail;

void shim_bootmem_fail(bool fail)
{
	bootmem_fail = fail;
}

void *bootmem_alloc_aligned(size_t size, size_t align)
{
	if (bootmem_fail)
		return nullptr;
	void *ptr = aligned_alloc(align < sizeof(void *) ? sizeof(void *) : align,
				  (size + align - 1) / align * align);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

void *bootmem_alloc_or_panic(size_t size, size_t align, const char *tag)
{
	void *ptr = bootmem_alloc_aligned(size, align);
	if (!ptr) {
		fprintf(stderr, "%s: Failed to allocate %zu bytes\n", tag, size);
		abort();
	}
	return ptr;
}

void bootmem_free(void *ptr, size_t size)
{
	(void)size;
	free(ptr);
}

static bool slab_up;

void shim_slab_available(bool up)
{
	slab_up = up;
}

bool slab_available(void)
{
	return slab_up;
}
