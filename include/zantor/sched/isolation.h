// CPU isolation: the housekeeping CPUs of each kind of kernel duty, restricted at boot with
// "isolcpus=" (and "nohz_full=", which this build rejects). Until a type is restricted every
// CPU is a housekeeping CPU of it.
#pragma once

#include <zantor/cpumask.h>
#include <zantor/jump_label.h>
#include <zantor/types.h>

// Bit numbers of the type mask; the names are the "isolcpus=" flag words.
enum hk_type {
	HK_TYPE_DOMAIN = 0,       // scheduler load-balancing domains
	HK_TYPE_MANAGED_IRQ = 1,  // targets of managed device interrupts
	HK_TYPE_KERNEL_NOISE = 2, // timers, kernel threads, unbound work ("nohz")
	HK_TYPE_MAX
};
constexpr unsigned long HK_FLAG_DOMAIN = 1UL << HK_TYPE_DOMAIN;
constexpr unsigned long HK_FLAG_MANAGED_IRQ = 1UL << HK_TYPE_MANAGED_IRQ;
constexpr unsigned long HK_FLAG_KERNEL_NOISE = 1UL << HK_TYPE_KERNEL_NOISE;

// Fixed once the boot options are parsed.
struct housekeeping_state {
	unsigned long flags;                   // types that were restricted
	struct cpumask cpumasks[HK_TYPE_MAX];  // housekeeping CPUs per restricted type
};
extern struct housekeeping_state housekeeping;
extern struct static_key_false housekeeping_active_key;

bool housekeeping_enabled(enum hk_type type);
const struct cpumask *housekeeping_cpumask(enum hk_type type);
bool housekeeping_test_cpu(unsigned int cpu, enum hk_type type);
unsigned int housekeeping_any_cpu(enum hk_type type);

// The option handlers: 1 when the option was accepted, 0 when it was ignored.
int housekeeping_isolcpus_setup(char *str);
int housekeeping_nohz_full_setup(char *str);
// Start-up, after the options: switches the queries on when a type was restricted.
void housekeeping_init(void);
// Back to "nothing restricted" (host tests).
void housekeeping_reset(void);
