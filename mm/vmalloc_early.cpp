// The start-up list of kernel virtual areas: areas placed before the allocator of areas exists,
// kept sorted by address; the allocator adopts them when it starts, and from then on the list's
// stand-in callers are served by the allocator.
#include <zantor/errno.h>
#include <zantor/panic.h>
#include <zantor/spinlock.h>
#include <zantor/vmalloc.h>

#include "vmalloc_internal.h"

const struct vm_area_late_ops *vm_area_late;

struct vm_struct *vm_area_early_list;
// The list is written at start-up by one CPU; the lock covers the stand-in callers that place
// and remove areas later (ioremap until the allocator of areas exists).
static DEFINE_SPINLOCK(vm_early_lock);

static void early_insert_locked(struct vm_struct *vm)
{
	uintptr_t start = (uintptr_t)vm->addr;
	struct vm_struct **p = &vm_area_early_list;
	for (struct vm_struct *cur; (cur = *p) != nullptr; p = &cur->next) {
		uintptr_t cur_start = (uintptr_t)cur->addr;
		if (cur_start >= start + vm->size)
			break;
		if (cur_start + cur->size > start)
			panic("vm_area_early_add: 0x%lx-0x%lx overlaps 0x%lx-0x%lx\n", (unsigned long)start,
			      (unsigned long)(start + vm->size), (unsigned long)cur_start,
			      (unsigned long)(cur_start + cur->size));
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_early_add(struct vm_struct *vm)
{
	if (vm_area_late)
		panic("vm_area_early_add: the allocator of areas runs already\n");
	spin_lock(&vm_early_lock);
	early_insert_locked(vm);
	spin_unlock(&vm_early_lock);
}

int vm_area_early_place(struct vm_struct *vm, unsigned long align)
{
	u64 end = vmalloc_range_end();
	int ret = -ENOMEM;

	if (!align || (align & (align - 1)))
		return -EINVAL;
	if (vm_area_late)
		return vm_area_late->place(vm, align);
	spin_lock(&vm_early_lock);
	u64 addr = ((u64)vmalloc_range_start() + align - 1) & ~(u64)(align - 1);
	for (struct vm_struct *cur = vm_area_early_list; cur; cur = cur->next) {
		u64 cur_start = (uintptr_t)cur->addr;
		if (addr + vm->size <= cur_start)
			break;
		if (cur_start + cur->size > addr)
			addr = (cur_start + cur->size + align - 1) & ~(u64)(align - 1);
	}
	if (addr + vm->size <= end) {
		vm->addr = (void *)(uintptr_t)addr;
		early_insert_locked(vm);
		ret = 0;
	}
	spin_unlock(&vm_early_lock);
	return ret;
}

void vm_area_early_register(struct vm_struct *vm, unsigned long align)
{
	if (vm_area_late)
		panic("vm_area_early_register: the allocator of areas runs already\n");
	if (vm_area_early_place(vm, align))
		panic("vm_area_early_register: no room for 0x%lx bytes\n", vm->size);
}

struct vm_struct *vm_area_early_find(const void *addr)
{
	struct vm_struct *found = nullptr;
	if (vm_area_late)
		return vm_area_late->find(addr);
	spin_lock(&vm_early_lock);
	for (struct vm_struct *cur = vm_area_early_list; cur; cur = cur->next)
		if (cur->addr == addr) {
			found = cur;
			break;
		}
	spin_unlock(&vm_early_lock);
	return found;
}

struct vm_struct *vm_area_early_unlink(const void *addr)
{
	struct vm_struct *found = nullptr;
	if (vm_area_late)
		return vm_area_late->unlink(addr);
	spin_lock(&vm_early_lock);
	for (struct vm_struct **p = &vm_area_early_list; *p; p = &(*p)->next)
		if ((*p)->addr == addr) {
			found = *p;
			*p = found->next;
			found->next = nullptr;
			break;
		}
	spin_unlock(&vm_early_lock);
	return found;
}
