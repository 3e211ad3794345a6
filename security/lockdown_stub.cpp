// Security modules until they exist: nothing is locked down and there is nothing to set up.
#include <zantor/security.h>

int security_locked_down(enum lockdown_reason what)
{
	(void)what;
	return 0;
}

void early_security_init(void)
{
}

void security_init(void)
{
}
