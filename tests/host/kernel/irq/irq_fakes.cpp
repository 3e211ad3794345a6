// Host fakes of the interrupt layer's neighbours: the tick counter, the architecture's
// descriptor hooks and its bad-interrupt acknowledgement, recorded for the tests.
#include "irq_fakes.h"

volatile unsigned long jiffies;

unsigned int fake_bad_irq_acks;
unsigned int fake_last_bad_irq;
