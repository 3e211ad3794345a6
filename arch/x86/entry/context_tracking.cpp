// Context tracking: per CPU, whether RCU watches it (kernel code, interrupts, NMIs) or may ignore
// it (the idle loop). The tracking word is the one RCU reads for every CPU (an atomic add each
// change, so a remote reader sees the counter move); the nesting counts are only this CPU's.
#include <zantor/bug.h>
#include <zantor/compiler.h>
#include <zantor/entry_common.h>
#include <zantor/irqflags.h>
#include <zantor/rcutree.h>
#include <zantor/smp.h>

// kernel/rcu owns the storage (it reads it for quiescent states); starts at CT_WATCHING.
extern unsigned long ct_state_word[NR_CPUS];

struct ct_nesting_table {
	struct ct_nesting cpu[NR_CPUS];
};

// Every CPU starts in kernel code outside interrupts; built at compile time.
static constexpr struct ct_nesting_table ct_nesting_initial(void)
{
	struct ct_nesting_table t = {};
	for (unsigned int i = 0; i < NR_CPUS; i++)
		t.cpu[i] = { 1, CT_NMI_NEST_KERNEL };
	return t;
}

static struct ct_nesting_table ct_nest_table = ct_nesting_initial();
static struct ct_nesting *const ct_nest = ct_nest_table.cpu;

static inline unsigned long ct_word_add(unsigned int cpu, unsigned long delta)
{
	return __atomic_add_fetch(&ct_state_word[cpu], delta, __ATOMIC_SEQ_CST);
}

static inline bool ct_watching(unsigned int cpu)
{
	return READ_ONCE(ct_state_word[cpu]) & CT_WATCHING;
}

// An interrupt or NMI taken from idle makes RCU watch (+1, the outermost); any other nests by 2.
void ct_nmi_enter(void)
{
	unsigned int cpu = raw_smp_processor_id();
	struct ct_nesting *n = &ct_nest[cpu];

	WARN_ON_ONCE(n->nmi_nest < 0);
	if (ct_watching(cpu)) {
		WRITE_ONCE(n->nmi_nest, n->nmi_nest + 2);
		return;
	}
	ct_word_add(cpu, CT_WATCHING);
	WRITE_ONCE(n->nmi_nest, n->nmi_nest + 1);
}

void ct_nmi_exit(void)
{
	unsigned int cpu = raw_smp_processor_id();
	struct ct_nesting *n = &ct_nest[cpu];

	WARN_ON_ONCE(n->nmi_nest <= 0 || !ct_watching(cpu));
	if (n->nmi_nest != 1) {
		WRITE_ONCE(n->nmi_nest, n->nmi_nest - 2);
		return;
	}
	WRITE_ONCE(n->nmi_nest, 0);
	ct_word_add(cpu, CT_WATCHING);
}

void ct_interrupt_enter(void)
{
	ct_nmi_enter();
}

void ct_interrupt_exit(void)
{
	ct_nmi_exit();
}

// Interrupts are off (the idle loop's low-power entry).
void ct_idle_enter(void)
{
	unsigned int cpu = raw_smp_processor_id();
	struct ct_nesting *n = &ct_nest[cpu];

	BUG_ON(n->nmi_nest != CT_NMI_NEST_KERNEL);
	WRITE_ONCE(n->nmi_nest, 0);
	if (n->process_nest != 1) {
		n->process_nest--;
		return;
	}
	// A quiescent state the idle task still owes (an expedited request) is reported while RCU
	// can still take it.
	rcu_report_deferred_qs();
	n->process_nest = 0;
	// Watching stops and the context becomes idle in one step (+4 clears bit 2 with its carry, +1
	// sets the idle context).
	ct_word_add(cpu, CT_WATCHING + CT_CONTEXT_IDLE);
}

void ct_idle_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	unsigned int cpu = raw_smp_processor_id();
	struct ct_nesting *n = &ct_nest[cpu];
	if (n->process_nest) {
		n->process_nest++;
	} else {
		// Back to kernel context (-1 leaves idle) and watching (+4): +3.
		ct_word_add(cpu, CT_WATCHING - CT_CONTEXT_IDLE);
		n->process_nest = 1;
		WARN_ON_ONCE(n->nmi_nest);
		WRITE_ONCE(n->nmi_nest, CT_NMI_NEST_KERNEL);
	}
	local_irq_restore(flags);
}

struct ct_nesting ct_nesting_get(void)
{
	return ct_nest[raw_smp_processor_id()];
}
