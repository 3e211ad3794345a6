// Views of kernel virtual areas: the object description of the memory dump and the
// /proc/vmallocinfo text.
#include <zantor/printk.h>
#include <zantor/seq_file.h>

#include "vmalloc_internal.h"

bool vmalloc_describe_object(const void *object)
{
	unsigned long addr = ((unsigned long)object + PAGE_SIZE - 1) & PAGE_MASK;
	// The caller may already hold the busy lock (a dump from inside the allocator): only try it.
	if (!vmap_initialized || !spin_trylock(&vmap_node0.busy_lock))
		return false;
	struct vmap_area *found = nullptr;
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_node0.busy_list, list) {
		if (addr >= va->va_start && addr < va->va_end) {
			found = va;
			break;
		}
	}
	bool described = found && found->vm;
	if (described)
		pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n",
			(unsigned int)(vm_area_usable_size(found->vm) >> PAGE_SHIFT), found->va_start, found->vm->caller);
	spin_unlock(&vmap_node0.busy_lock);
	return described;
}

static void busy_area_show(struct seq_file *m, const struct vmap_area *va)
{
	const struct vm_struct *v = va->vm;
	if (!v) {
		if (va->flags & VMAP_RAM_AREA)
			seq_printf(m, "0x%pK-0x%pK %7ld vm_map_ram\n", (void *)va->va_start, (void *)va->va_end,
				   (long)(va->va_end - va->va_start));
		return;
	}
	if (v->flags & VM_NOT_READY)
		return;
	seq_printf(m, "0x%pK-0x%pK %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
	if (v->caller)
		seq_printf(m, " %pS", v->caller);
	if (v->nr_pages)
		seq_printf(m, " pages=%d", (int)v->nr_pages);
	if (v->phys_addr)
		seq_printf(m, " phys=%pa", &v->phys_addr);
	static const struct {
		unsigned long flag;
		const char *word;
	} words[] = {
		{VM_IOREMAP, " ioremap"}, {VM_SPARSE, " sparse"}, {VM_VMALLOC, " vmalloc"},
		{VM_VMAP, " vmap"},       {VM_USER, " user"},     {VM_DMA_COHERENT, " dma-coherent"},
	};
	for (const auto &w : words)
		if (v->flags & w.flag)
			seq_printf(m, "%s", w.word);
	if (v->pages && is_vmalloc_addr(v->pages))
		seq_printf(m, " vpages");
	seq_putc(m, '\n');
}

int vmallocinfo_show(struct seq_file *m, void *)
{
	if (!vmap_initialized)
		return 0;
	spin_lock(&vmap_node0.busy_lock);
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_node0.busy_list, list)
		busy_area_show(m, va);
	spin_unlock(&vmap_node0.busy_lock);

	spin_lock(&vmap_node0.lazy_lock);
	list_for_each_entry(va, &vmap_node0.lazy_list, list)
		seq_printf(m, "0x%pK-0x%pK %7ld unpurged vm_area\n", (void *)va->va_start, (void *)va->va_end,
			   (long)(va->va_end - va->va_start));
	spin_unlock(&vmap_node0.lazy_lock);
	return 0;
}
