// Interrupt lines as users see them: the rows of the interrupt statistics listing and the
// affinity files' writes. The /proc/irq directories come with procfs; until then registering
// them does nothing.
#include <zantor/bitmap_str.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/rcupdate.h>
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "internals.h"

bool no_irq_affinity;
static int irq_proc_prec = 3;

// The architecture's rows, printed after the last line.
void show_arch_interrupts(struct seq_file *p, int prec);

static int decimal_digits(unsigned int n)
{
	int digits = 1;
	while (n >= 10) {
		n /= 10;
		digits++;
	}
	return digits;
}

int show_interrupts(struct seq_file *p, unsigned int i)
{
	unsigned int nr = irq_get_nr_irqs();
	unsigned int cpu;

	if (i > nr)
		return 0;
	if (i == nr) {
		show_arch_interrupts(p, irq_proc_prec);
		return 0;
	}
	if (i == 0) {
		int prec = decimal_digits(nr);
		irq_proc_prec = prec < 3 ? 3 : prec > 10 ? 10 : prec;
		seq_printf(p, "%*s", irq_proc_prec + 8, "");
		for_each_online_cpu(cpu)
			seq_printf(p, "CPU%-8d", (int)cpu);
		seq_putc(p, '\n');
	}

	rcu_read_lock();
	struct irq_descriptor *desc = irq_descriptor_lookup(i);
	if (!desc || (desc->status & IRQ_HIDDEN) || !desc->action || irq_action_is_chained(desc->action) ||
	    !desc->counts)
		goto out;

	seq_printf(p, "%*d:", irq_proc_prec, (int)i);
	for_each_online_cpu(cpu)
		seq_printf(p, " %10u", irq_count_on_cpu(i, cpu));
	seq_printf(p, " ");

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	{
		const struct irq_chip *chip = desc->irq_data.chip;
		if (chip && chip->irq_print_chip)
			chip->irq_print_chip(&desc->irq_data, p);
		else if (chip)
			seq_printf(p, "%8s", chip->name ? chip->name : "-");
		else
			seq_printf(p, "%8s", "None");
		if (desc->irq_data.domain)
			seq_printf(p, " %*lu", irq_proc_prec, desc->irq_data.hwirq);
		else
			seq_printf(p, " %*s", irq_proc_prec, "");
		if (desc->name)
			seq_printf(p, "-%-8s", desc->name);
		for (struct irq_handler_action *action = desc->action; action; action = action->next)
			seq_printf(p, action == desc->action ? "  %s" : ", %s", action->name ? action->name : "");
		seq_putc(p, '\n');
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
out:
	rcu_read_unlock();
	return 0;
}

static bool mask_has_online_cpu(const struct cpumask *mask)
{
	struct cpumask online;
	return cpumask_and(&online, mask, cpu_online_mask);
}

// The text of "smp_affinity" (list = false) or "smp_affinity_list" (list = true).
ssize_t irq_affinity_write(unsigned int irq, const char *text, size_t count, bool list)
{
	if (!irq_can_set_affinity_usr(irq) || no_irq_affinity)
		return -EPERM;
	struct cpumask mask;
	cpumask_clear(&mask);
	int ret = list ? bitmap_parselist(text, mask.bits, (int)nr_cpu_ids)
		       : bitmap_parse(text, (unsigned int)count, mask.bits, (int)nr_cpu_ids);
	if (ret)
		return ret;
	if (!mask_has_online_cpu(&mask))
		return -EINVAL;
	ret = irq_set_affinity(irq, &mask);
	return ret ? ret : (ssize_t)count;
}

ssize_t irq_default_affinity_write(const char *text, size_t count)
{
	struct cpumask mask;
	cpumask_clear(&mask);
	int ret = bitmap_parse(text, (unsigned int)count, mask.bits, (int)nr_cpu_ids);
	if (ret)
		return ret;
	if (!mask_has_online_cpu(&mask))
		return -EINVAL;
	cpumask_copy(&irq_default_affinity, &mask);
	return (ssize_t)count;
}

// Procfs registers the directories once it exists.
void init_irq_proc(void)
{
}

void register_irq_proc(unsigned int irq, struct irq_descriptor *desc)
{
	(void)irq;
	(void)desc;
}
