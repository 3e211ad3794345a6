// CPU hot-plug state registration: callbacks that run on each CPU coming up or going down.
#pragma once

#include <zantor/compiler.h>

// States used by the library.
constexpr int CPUHP_RADIX_DEAD = 29;

// Registers startup/teardown callbacks for `state`; with `invoke`, runs startup on the CPUs
// already online. Returns 0 (or the dynamic state number) or a negative errno.
[[nodiscard]] int __cpuhp_setup_state(int state, const char *name, bool invoke,
				      int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				      bool multi_instance);

[[nodiscard]] static inline int cpuhp_setup_state_nocalls(int state, const char *name,
							  int (*startup)(unsigned int cpu),
							  int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
