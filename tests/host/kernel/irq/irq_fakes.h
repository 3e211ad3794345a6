// Host fakes of the interrupt layer's neighbours (see irq_fakes.cpp).
#pragma once

extern unsigned int fake_bad_irq_acks;
extern unsigned int fake_last_bad_irq;
