// Inter-processor interrupts: the ICR sends by destination, shorthand and CPU mask, the
// broadcast policy, the cross-CPU requests built on them and the stop of all other CPUs.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/irq_vectors.h>
#include <asm/reboot.h>
#include <asm/topology.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/kstrtox.h>
#include <zantor/printk.h>
#include <zantor/smp.h>

bool ipi_shorthand_allowed;
int ipi_shorthand_off;
struct cpumask cpus_booted_once_mask = { { 1 } };
static int stop_initiator_cpu = -1;
static struct cpumask cpus_to_stop;

static int __init no_ipi_broadcast(char *arg)
{
	int value;
	if (kstrtoint(arg, 0, &value))
		return 0;
	ipi_shorthand_off = value;
	return 1;
}
__setup("no_ipi_broadcast=", no_ipi_broadcast);

void ipi_shorthand_update(void)
{
	struct cpumask booted_present;
	cpumask_and(&booted_present, cpu_present_mask, &cpus_booted_once_mask);
	ipi_shorthand_allowed = !ipi_shorthand_off && num_online_cpus() > 1 &&
				cpumask_equal(&booted_present, cpu_present_mask);
}

// The NMI waits boundedly: it must go out even when the ICR never clears.
void send_IPI_to_dest(u32 dest, unsigned int vector, u32 mode)
{
	if (vector == NMI_VECTOR) {
		(void)apic->icr_wait_idle_safe();
		apic->icr_write_pair(mode | APIC_DM_NMI, dest);
		return;
	}
	apic->icr_wait_idle();
	apic->icr_write_pair(mode | vector, dest);
}

void send_IPI_shorthand(u32 shorthand, unsigned int vector)
{
	if (vector == NMI_VECTOR) {
		(void)apic->icr_wait_idle_safe();
		apic->icr_write_pair(shorthand | APIC_DM_NMI, 0);
		return;
	}
	apic->icr_wait_idle();
	apic->icr_write_pair(shorthand | vector, 0);
}

static void send_logical_flat(u32 bits, unsigned int vector)
{
	if (!bits)
		return;
	unsigned long flags;
	local_irq_save(flags);
	WARN_ON(bits & ~(u32)(cpu_online_mask->bits[0] & 0xff));
	send_IPI_to_dest(bits, vector, APIC_DEST_LOGICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_logical(const struct cpumask *mask, unsigned int vector)
{
	send_logical_flat((u32)(mask->bits[0] & 0xff), vector);
}

void default_send_IPI_mask_allbutself_logical(const struct cpumask *mask, unsigned int vector)
{
	send_logical_flat((u32)(mask->bits[0] & 0xff) & ~(1u << smp_processor_id()), vector);
}

void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, unsigned int vector)
{
	unsigned long flags;
	unsigned int cpu;
	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		send_IPI_to_dest(early_per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_one(unsigned int cpu, unsigned int vector)
{
	send_logical_flat(1u << cpu, vector);
}

void default_send_IPI_allbutself(unsigned int vector)
{
	send_IPI_shorthand(APIC_DEST_ALLBUT, vector);
}

void default_send_IPI_all(unsigned int vector)
{
	send_IPI_shorthand(APIC_DEST_ALLINC, vector);
}

void default_send_IPI_self(unsigned int vector)
{
	send_IPI_shorthand(APIC_DEST_SELF, vector);
}

void apic_send_IPI_all_others(unsigned int vector)
{
	if (num_online_cpus() < 2)
		return;
	if (ipi_shorthand_allowed) {
		apic->send_IPI_others(vector);
		return;
	}
	apic->send_IPI_mask_allbutself(cpu_online_mask, vector);
}

void native_smp_send_reschedule(unsigned int cpu)
{
	if (!cpu_online(cpu)) {
		WARN(1, "sched: Unexpected reschedule of offline CPU#%d!\n", (int)cpu);
		return;
	}
	apic->send_IPI_one(cpu, RESCHEDULE_VECTOR);
}

void native_send_call_func_single_ipi(unsigned int cpu)
{
	apic->send_IPI_one(cpu, CALL_FUNCTION_SINGLE_VECTOR);
}

void native_send_call_func_ipi(const struct cpumask *mask)
{
	if (ipi_shorthand_allowed) {
		unsigned int self = smp_processor_id();
		struct cpumask with_self;
		cpumask_copy(&with_self, mask);
		cpumask_set_cpu(self, &with_self);
		if (cpumask_equal(&with_self, cpu_online_mask)) {
			if (cpumask_test_cpu(self, mask))
				apic->send_IPI_everyone(CALL_FUNCTION_VECTOR);
			else if (num_online_cpus() > 1)
				apic->send_IPI_others(CALL_FUNCTION_VECTOR);
			return;
		}
	}
	apic->send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

// The NMI fall-back for CPUs that ignore the reboot vector comes with NMI handling.
void halt_other_cpus(bool wait)
{
	(void)wait;
	if (reboot_forced)
		return;
	int self = (int)raw_smp_processor_id();
	int expected = -1;
	if (!__atomic_compare_exchange_n(&stop_initiator_cpu, &expected, self, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return;

	cpumask_copy(&cpus_to_stop, cpu_online_mask);
	cpumask_clear_cpu((unsigned int)self, &cpus_to_stop);
	if (!cpumask_empty(&cpus_to_stop)) {
		apic_send_IPI_all_others(REBOOT_VECTOR);
		for (unsigned int i = 0; i < 1000000 && !cpumask_empty(&cpus_to_stop); i++)
			udelay(1);
	}

	unsigned long flags;
	local_irq_save(flags);
	lapic_quiesce();
	local_irq_restore(flags);
	cpumask_clear(&cpus_to_stop);
}

// A CPU stopping for the reboot vector leaves the stop mask itself.
void halt_this_cpu_for_stop(void)
{
	cpumask_clear_cpu(raw_smp_processor_id(), &cpus_to_stop);
}
