// The release image runs no start-up self-checks; the test image's strong definition wins.
#include <zantor/selftest.h>

__weak void selftests_run(void)
{
}
