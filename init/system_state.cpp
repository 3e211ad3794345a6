// Where the system stands in its life: booting, scheduling, freeing start-up memory, running.
#include <zantor/start.h>

enum system_states system_state = SYSTEM_BOOTING;
