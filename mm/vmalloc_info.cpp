// Views of kernel virtual areas: the object description of the memory dump and the
// /proc/vmallocinfo text. Lines are formatted whole and written with seq_write.
#include <zantor/printk.h>
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>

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

// One line of the view; a line that does not fit the buffer is cut.
struct info_line {
	char buf[256];
	int len;
};

__printf(2, 3) static void line_add(struct info_line *l, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int room = (int)sizeof(l->buf) - l->len;
	int n = room > 0 ? vsnprintf(l->buf + l->len, (size_t)room, fmt, args) : 0;
	va_end(args);
	l->len += n < room ? n : (room > 0 ? room - 1 : 0);
}

static void busy_area_show(struct seq_file *m, const struct vmap_area *va)
{
	struct info_line l = {};
	const struct vm_struct *v = va->vm;
	if (!v) {
		if (!(va->flags & VMAP_RAM_AREA))
			return;
		line_add(&l, "0x%pK-0x%pK %7ld vm_map_ram\n", (void *)va->va_start, (void *)va->va_end,
			 (long)(va->va_end - va->va_start));
		(void)seq_write(m, l.buf, (size_t)l.len);
		return;
	}
	if (v->flags & VM_NOT_READY)
		return;
	line_add(&l, "0x%pK-0x%pK %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
	if (v->caller)
		line_add(&l, " %pS", v->caller);
	if (v->nr_pages)
		line_add(&l, " pages=%d", (int)v->nr_pages);
	if (v->phys_addr)
		line_add(&l, " phys=%pa", &v->phys_addr);
	static const struct {
		unsigned long flag;
		const char *word;
	} words[] = {
		{VM_IOREMAP, " ioremap"}, {VM_SPARSE, " sparse"}, {VM_VMALLOC, " vmalloc"},
		{VM_VMAP, " vmap"},       {VM_USER, " user"},     {VM_DMA_COHERENT, " dma-coherent"},
	};
	for (const auto &w : words)
		if (v->flags & w.flag)
			line_add(&l, "%s", w.word);
	if (v->pages && is_vmalloc_addr(v->pages))
		line_add(&l, " vpages");
	line_add(&l, "\n");
	(void)seq_write(m, l.buf, (size_t)l.len);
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
	list_for_each_entry(va, &vmap_node0.lazy_list, list) {
		struct info_line l = {};
		line_add(&l, "0x%pK-0x%pK %7ld unpurged vm_area\n", (void *)va->va_start, (void *)va->va_end,
			 (long)(va->va_end - va->va_start));
		(void)seq_write(m, l.buf, (size_t)l.len);
	}
	spin_unlock(&vmap_node0.lazy_lock);
	return 0;
}
