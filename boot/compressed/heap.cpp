// The boot image's heap: bump allocation over boot_heap.
#include "heap.h"

u8 boot_heap[BOOT_HEAP_SIZE] __aligned(8);
struct boot_heap_state boot_heap_state;

void boot_heap_setup()
{
	boot_heap_state.start = (uintptr_t)boot_heap;
	boot_heap_state.end = (uintptr_t)boot_heap + BOOT_HEAP_SIZE;
}

void *boot_malloc(u32 size)
{
	struct boot_heap_state *h = &boot_heap_state;

	// A heap that was never set up has nothing to give.
	if ((size & 0x80000000u) || !h->start)
		return nullptr;
	uintptr_t block = h->next ? h->next : h->start;
	block = (block + 7) & ~(uintptr_t)7;
	// The cursor moves even when the request then fails.
	h->next = block + size;
	if (h->next < block || (h->end && h->next >= h->end))
		return nullptr;
	h->live++;
	return (void *)block;
}

void boot_free(void *block)
{
	struct boot_heap_state *h = &boot_heap_state;

	if (!block)
		return;
	if (--h->live == 0)
		h->next = h->start;
}
