// The placeholder chips: "none" on every new line (a stray interrupt is reported and handed
// to the architecture), and "dummy" for lines that need no controller action.
#include <zantor/irq.h>
#include <zantor/irqdesc.h>
#include <zantor/ratelimit.h>

#include "internals.h"

static void ack_bad(struct irq_data *data)
{
	static DEFINE_RATELIMIT_STATE(dump_limit, 5 * HZ, 5);
	struct irq_descriptor *desc = irq_data_to_desc(data);

	if (__ratelimit(&dump_limit))
		print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

static void noop(struct irq_data *data)
{
	(void)data;
}

static unsigned int noop_ret(struct irq_data *data)
{
	(void)data;
	return 0;
}

const struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

const struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};
