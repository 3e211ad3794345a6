// Restarting the machine.
#pragma once

#include <zantor/compiler.h>

// Pulses the reset line through the keyboard controller; a triple fault if that does nothing.
__noreturn void machine_restart_emergency(void);
