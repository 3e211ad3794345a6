// Stand-ins for the tick's neighbours until each lands: no broadcast device, no tickless mode,
// and no process-time accounting.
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

void cputime_account_tick(bool)
{
}

bool tick_interrupted_user(void)
{
	return false;
}

