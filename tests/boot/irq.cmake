# Device interrupts: the CMOS clock's periodic interrupt reaches a requested handler on the
# hard-interrupt stack, through the 8259.
set(IRQ_EARLY "earlyprintk=serial,ttyS0,115200 nohpet")
zantor_boot_test(irq-pic ${TEST_IMAGE} --smp 2 --append "${IRQ_EARLY} boottest.run=irq"
  --expect "NR_IRQS: 2304, nr_irqs: 32, preallocated irqs: 16"
  --expect-prefix "genirq: Flags mismatch irq 8. 00000080 (rtc-other) vs. 00000000 (rtc-test)"
  --expect " <IRQ>"
  --expect " </IRQ>"
  --expect "ok - irq"
  --expect "boottest: end")
