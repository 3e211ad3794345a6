// Stand-ins for the tick's neighbours until each lands: no broadcast device, no tickless mode,
// and every tick taken as interrupting kernel code until user mode exists.
#include <zantor/tick.h>

void tick_broadcast_offer_device(struct clock_event_device *)
{
}

bool tick_broadcast_claims_cpu(struct clock_event_device *, unsigned int)
{
	return false;
}

void tick_oneshot_notify(void)
{
}

bool tick_interrupted_user(void)
{
	return false;
}

