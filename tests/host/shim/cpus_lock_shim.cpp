// The CPU-hotplug read lock for host tests without the hot-plug code: no CPU comes or goes
// there, so it holds nothing. A member of its own, so that tests linking the real lock keep it.
#include <zantor/cpuhotplug.h>

void cpus_read_lock(void) {}
void cpus_read_unlock(void) {}
