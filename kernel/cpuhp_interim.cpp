// Hot-plug state registration for the host library: host test programs of other subsystems
// register their states without a state table (the hot-plug tests build the real one).
#include <zantor/cpuhotplug.h>

int __cpuhp_setup_state(int, const char *, bool, int (*)(unsigned int), int (*)(unsigned int), bool)
{
	return 0;
}
