// Set-up of keys, ACPI, network namespaces, the device model and asynchronous calls until they exist
// (empty).
#include "../init/start_calls.h"

void key_init(void)
{
}

void acpi_early_init(void)
{
}

void acpi_subsystem_enable(void)
{
}

void net_ns_init(void)
{
}

void driver_core_init(void)
{
}

void async_workqueue_init(void)
{
}

void async_synchronize_full(void)
{
}
