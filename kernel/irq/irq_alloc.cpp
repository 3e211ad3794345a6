// Memory of the interrupt layer: descriptors, handler records, domains and the matrix come from
// the general allocator, and while start-up runs before it exists, from a small boot pool whose
// blocks are parked when freed (never reused: a lookup may still hold them).
#include <zantor/irq_alloc.h>
#include <zantor/irqflags.h>
#include <zantor/slab.h>
#include <zantor/string.h>

bool irq_boot_pool_enabled;

constexpr size_t IRQ_BOOT_POOL_SIZE = 48 * 1024;
static u8 irq_boot_pool[IRQ_BOOT_POOL_SIZE] __aligned(64);
static size_t irq_boot_pool_used;  // interrupts off around updates

static bool irq_boot_pool_holds(const void *ptr)
{
	uintptr_t p = (uintptr_t)ptr, base = (uintptr_t)irq_boot_pool;
	return p >= base && p - base < IRQ_BOOT_POOL_SIZE;
}

static void *irq_boot_pool_alloc(size_t size)
{
	unsigned long flags;
	void *ptr = nullptr;

	local_irq_save(flags);
	size_t start = (irq_boot_pool_used + 63) & ~(size_t)63;
	if (start <= IRQ_BOOT_POOL_SIZE && size <= IRQ_BOOT_POOL_SIZE - start) {
		irq_boot_pool_used = start + size;
		ptr = irq_boot_pool + start;
	}
	local_irq_restore(flags);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

void *irq_zalloc(size_t size)
{
	void *ptr = kzalloc(size, GFP_KERNEL);
	if (!ptr && READ_ONCE(irq_boot_pool_enabled))
		ptr = irq_boot_pool_alloc(size);
	return ptr;
}

void irq_free(const void *ptr)
{
	if (!irq_boot_pool_holds(ptr))
		kfree(ptr);
}
