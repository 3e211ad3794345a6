// Boot-time memory: the boot-time block allocator once the firmware map has filled it, and before
// that a small static arena (command-line copies, the unknown-words message, black-list records,
// the per-level parse buffer). Arena blocks are never reused; freeing the newest block gives its
// space back.
#include <zantor/bootmem.h>
#include <zantor/memblock.h>
#include <zantor/panic.h>
#include <zantor/string.h>

constexpr size_t STARTUP_ARENA_SIZE = 32768;

static char startup_arena[STARTUP_ARENA_SIZE] __aligned(64);
static size_t startup_arena_used;
static size_t startup_arena_last;  // offset of the newest block

// The block allocator serves once it knows memory and its limit keeps it inside what the
// initial page tables map.
static bool bootmem_from_memblock(void)
{
	return memblock_memory.total_size && memblock_get_current_limit() != MEMBLOCK_ALLOC_ANYWHERE;
}

static bool startup_arena_holds(const void *ptr)
{
	uintptr_t p = (uintptr_t)ptr, base = (uintptr_t)startup_arena;
	return p >= base && p - base < STARTUP_ARENA_SIZE;
}

static void *startup_arena_alloc(size_t size, size_t align)
{
	if (align == 0)
		align = 1;
	size_t start = (startup_arena_used + align - 1) & ~(align - 1);
	if (start < startup_arena_used || start > STARTUP_ARENA_SIZE || size > STARTUP_ARENA_SIZE - start)
		return nullptr;
	startup_arena_last = start;
	startup_arena_used = start + size;
	memset(startup_arena + start, 0, size);
	return startup_arena + start;
}

void *bootmem_alloc_aligned(size_t size, size_t align)
{
	if (bootmem_from_memblock())
		return memblock_alloc(size, align);
	return startup_arena_alloc(size, align);
}

void *bootmem_alloc_or_panic(size_t size, size_t align, const char *tag)
{
	void *ptr = bootmem_alloc_aligned(size, align);
	if (!ptr) {
		phys_addr_t bytes = size;
		panic("%s: Failed to allocate %pap bytes\n", tag, &bytes);
	}
	return ptr;
}

void bootmem_free(void *ptr, size_t size)
{
	if (!ptr)
		return;
	if (!startup_arena_holds(ptr)) {
		memblock_free(ptr, size);
		return;
	}
	if (ptr == startup_arena + startup_arena_last && startup_arena_last + size == startup_arena_used)
		startup_arena_used = startup_arena_last;
}

bool slab_available(void)
{
	return false;
}
