// Results of interrupt handlers: or-ed over the handlers of a shared line.
#pragma once

typedef int irqreturn_t;

constexpr irqreturn_t IRQ_NONE = 0;         // not this device
constexpr irqreturn_t IRQ_HANDLED = 1;      // handled
constexpr irqreturn_t IRQ_WAKE_THREAD = 2;  // run the handler's thread

#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)
