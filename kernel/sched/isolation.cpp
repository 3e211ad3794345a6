// CPU isolation: the "isolcpus=" and "nohz_full=" options build one housekeeping mask per duty
// type; the queries answer from them once start-up switched the key on.
#include <zantor/bitmap_str.h>
#include <zantor/bug.h>
#include <zantor/ctype.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/sched/isolation.h>
#include <zantor/smp.h>
#include <zantor/start.h>
#include <zantor/string.h>

struct housekeeping_state housekeeping;
DEFINE_STATIC_KEY_FALSE(housekeeping_active_key);

static inline bool housekeeping_restricted(enum hk_type type)
{
	return static_branch_unlikely(&housekeeping_active_key) && (housekeeping.flags & (1UL << type));
}

bool housekeeping_enabled(enum hk_type type)
{
	return housekeeping.flags & (1UL << type);
}

const struct cpumask *housekeeping_cpumask(enum hk_type type)
{
	if (housekeeping_restricted(type))
		return &housekeeping.cpumasks[type];
	return cpu_possible_mask;
}

bool housekeeping_test_cpu(unsigned int cpu, enum hk_type type)
{
	if (housekeeping_restricted(type))
		return cpumask_test_cpu(cpu, &housekeeping.cpumasks[type]);
	return true;
}

unsigned int housekeeping_any_cpu(enum hk_type type)
{
	if (housekeeping_restricted(type)) {
		unsigned int cpu = cpumask_any_and_distribute(&housekeeping.cpumasks[type], cpu_online_mask);
		if (cpu < nr_cpu_ids)
			return cpu;
		// Tickless CPUs may come up before their housekeeping partners during start-up.
		WARN_ON_ONCE(!(system_state == SYSTEM_BOOTING && type == HK_TYPE_KERNEL_NOISE));
	}
	return smp_processor_id();
}

// Common set-up of both options: list is a CPU list, flags the types it restricts.
static int housekeeping_setup(char *list, unsigned long flags)
{
	struct cpumask listed = CPU_MASK_NONE, staging;

	if ((flags & HK_FLAG_KERNEL_NOISE) && !(housekeeping.flags & HK_FLAG_KERNEL_NOISE)) {
		pr_warn("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n");
		return 0;
	}
	if (bitmap_parselist(list, listed.bits, nr_cpumask_bits) < 0) {
		pr_warn("Housekeeping: nohz_full= or isolcpus= incorrect CPU range\n");
		return 0;
	}
	if (!cpumask_subset(&listed, cpu_possible_mask)) {
		pr_info("housekeeping: kernel parameter 'nohz_full=' or 'isolcpus=' contains nonexistent CPUs.\n");
		cpumask_and(&listed, cpu_possible_mask, &listed);
		if (cpumask_empty(&listed)) {
			pr_info("housekeeping: kernel parameter 'nohz_full=' or 'isolcpus=' has no valid CPUs.\n");
			return 0;
		}
	}

	cpumask_andnot(&staging, cpu_possible_mask, &listed);
	// No limit on the CPUs brought up at boot exists yet beyond the CPU-id limit.
	if (cpumask_first_and(cpu_present_mask, &staging) >= nr_cpu_ids) {
		unsigned int boot_cpu = smp_processor_id();
		__cpumask_set_cpu(boot_cpu, &staging);
		__cpumask_clear_cpu(boot_cpu, &listed);
		if (!housekeeping.flags)
			pr_warn("Housekeeping: must include one present CPU, using boot CPU:%d\n", boot_cpu);
	}
	if (cpumask_empty(&listed))
		return 0;

	if (!housekeeping.flags) {
		for (unsigned int type = 0; type < HK_TYPE_MAX; type++)
			if (flags & (1UL << type))
				cpumask_copy(&housekeeping.cpumasks[type], &staging);
	} else {
		for (unsigned int type = 0; type < HK_TYPE_MAX; type++) {
			if (!(flags & (1UL << type)))
				continue;
			if ((housekeeping.flags & (1UL << type)) &&
			    !cpumask_equal(&housekeeping.cpumasks[type], &staging)) {
				pr_warn("Housekeeping: nohz_full= must match isolcpus=\n");
				return 0;
			}
		}
		for (unsigned int type = 0; type < HK_TYPE_MAX; type++)
			if ((flags & (1UL << type)) && !(housekeeping.flags & (1UL << type)))
				cpumask_copy(&housekeeping.cpumasks[type], &staging);
	}
	housekeeping.flags |= flags;
	return 1;
}

int housekeeping_nohz_full_setup(char *str)
{
	return housekeeping_setup(str, HK_FLAG_KERNEL_NOISE);
}

// Flag words, each followed by a comma, then the CPU list.
int housekeeping_isolcpus_setup(char *str)
{
	unsigned long flags = 0;

	while (isalpha((unsigned char)*str)) {
		if (!strncmp(str, "nohz,", 5)) {
			str += 5;
			flags |= HK_FLAG_KERNEL_NOISE;
			continue;
		}
		if (!strncmp(str, "domain,", 7)) {
			str += 7;
			flags |= HK_FLAG_DOMAIN;
			continue;
		}
		if (!strncmp(str, "managed_irq,", 12)) {
			str += 12;
			flags |= HK_FLAG_MANAGED_IRQ;
			continue;
		}
		int len = 0;
		bool illegal = false;
		while (str[len] && str[len] != ',') {
			if (!isalpha((unsigned char)str[len]) && str[len] != '_')
				illegal = true;
			len++;
		}
		if (illegal) {
			pr_warn("isolcpus: Invalid flag %.*s\n", len, str);
			return 0;
		}
		pr_info("isolcpus: Skipped unknown flag %.*s\n", len, str);
		str += len;
		if (*str == ',')
			str++;
	}
	if (!flags)
		flags = HK_FLAG_DOMAIN;
	return housekeeping_setup(str, flags);
}

void housekeeping_init(void)
{
	if (!housekeeping.flags)
		return;
	static_branch_enable(&housekeeping_active_key);
	for (unsigned int type = 0; type < HK_TYPE_MAX; type++)
		if (housekeeping.flags & (1UL << type))
			WARN_ON_ONCE(cpumask_empty(&housekeeping.cpumasks[type]));
}

void housekeeping_reset(void)
{
	housekeeping.flags = 0;
	for (unsigned int type = 0; type < HK_TYPE_MAX; type++)
		cpumask_clear(&housekeeping.cpumasks[type]);
	atomic_set(&housekeeping_active_key.key.enabled, 0);
}

__setup("isolcpus=", housekeeping_isolcpus_setup);
__setup("nohz_full=", housekeeping_nohz_full_setup);
