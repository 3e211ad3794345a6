// LOCK-prefix switching: while only one CPU can run, the LOCK prefixes of registered code are
// DS prefixes; bringing up a second CPU puts them back.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/text-patching.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/printk.h>
#include <zantor/slab.h>

// One registered body of code with LOCK sites; list under text_patch_mutex.
struct lock_site_set {
	struct module *mod;
	const char *name;
	s32 *locks, *locks_end;
	u8 *text, *text_end;
	struct list_head list;
};

static LIST_HEAD(lock_site_sets);
bool smp_single_cpu;   // LOCK prefixes currently replaced

static u8 *lock_site(s32 *entry)
{
	return (u8 *)entry + *entry;
}

static void lock_sites_write(s32 *first, s32 *end, u8 *text, u8 *text_end, u8 from, u8 to)
{
	for (s32 *p = first; p < end; p++) {
		u8 *site = lock_site(p);
		if (site < text || site >= text_end || *site != from)
			continue;
		kernel_text_write(site, &to, 1);
	}
}

void lock_sites_register(struct module *mod, const char *name, void *locks, void *locks_end,
			 void *text, void *text_end)
{
	mutex_lock(&text_patch_mutex);
	if (!smp_single_cpu)
		goto out;
	if (num_possible_cpus() > 1) {
		struct lock_site_set *set = (struct lock_site_set *)kzalloc(sizeof(*set), GFP_KERNEL);
		// Without a record the prefixes could never be restored: keep them.
		if (!set)
			goto out;
		set->mod = mod;
		set->name = name;
		set->locks = (s32 *)locks;
		set->locks_end = (s32 *)locks_end;
		set->text = (u8 *)text;
		set->text_end = (u8 *)text_end;
		if (alt_debug_mask & DA_SMP)
			_printk(KERN_DEBUG "SMP alternatives: locks %p -> %p, text %p -> %p, name %s\n",
				locks, locks_end, text, text_end, name);
		list_add_tail(&set->list, &lock_site_sets);
	}
	lock_sites_write((s32 *)locks, (s32 *)locks_end, (u8 *)text, (u8 *)text_end, 0xf0, 0x3e);
out:
	mutex_unlock(&text_patch_mutex);
}

void lock_sites_unregister(struct module *mod)
{
	mutex_lock(&text_patch_mutex);
	struct lock_site_set *set, *tmp;
	list_for_each_entry_safe(set, tmp, &lock_site_sets, list) {
		if (set->mod != mod)
			continue;
		list_del(&set->list);
		kfree(set);
	}
	mutex_unlock(&text_patch_mutex);
}

void lock_sites_enable_smp(void)
{
	BUG_ON(num_possible_cpus() == 1);
	mutex_lock(&text_patch_mutex);
	if (smp_single_cpu) {
		pr_info("SMP alternatives: switching to SMP code\n");
		BUG_ON(num_online_cpus() != 1);
		clear_bit(X86_FEATURE_UP, (volatile unsigned long *)boot_cpu_data.capability);
		clear_bit(X86_FEATURE_UP, (volatile unsigned long *)per_cpu(cpu_info, 0).capability);
		struct lock_site_set *set;
		list_for_each_entry(set, &lock_site_sets, list)
			lock_sites_write(set->locks, set->locks_end, set->text, set->text_end, 0x3e, 0xf0);
		smp_single_cpu = false;
	}
	mutex_unlock(&text_patch_mutex);
}

bool lock_sites_in_range(void *start, void *end)
{
	bool found = false;
	mutex_lock(&text_patch_mutex);
	struct lock_site_set *set;
	list_for_each_entry(set, &lock_site_sets, list) {
		for (s32 *p = set->locks; p < set->locks_end && !found; p++) {
			u8 *site = lock_site(p);
			found = site >= (u8 *)start && site < (u8 *)end;
		}
		if (found)
			break;
	}
	mutex_unlock(&text_patch_mutex);
	return found;
}

