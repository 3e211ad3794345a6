// Interim hot-plug state registration until the hot-plug state machine exists: with no CPU
// ever coming or going, nothing needs recording.
#include <zantor/cpuhotplug.h>

int __cpuhp_setup_state(int, const char *, bool, int (*)(unsigned int), int (*)(unsigned int), bool)
{
	return 0;
}
