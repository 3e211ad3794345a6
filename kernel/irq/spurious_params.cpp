// The detector's module parameters, "spurious.irqfixup" and "spurious.noirqdebug".
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "spurious."

#include <zantor/moduleparam.h>

#include "internals.h"

module_param(irqfixup, int, 0644);
module_param(noirqdebug, bool, 0644);
