// Set-up of the random-number generator until it exists (empty).
#include "../init/start_calls.h"

void random_init_early(const char *command_line)
{
	(void)command_line;
}

void random_init(void)
{
}

void add_device_randomness_empty(void)
{
}
