# Device interrupts: the firmware's MP table read at start-up, and the CMOS clock's periodic
# interrupt reaching a requested handler on the hard-interrupt stack through the 8259.
set(IRQ_EARLY "earlyprintk=serial,ttyS0,115200 nohpet")
zantor_boot_test(irq-pic ${TEST_IMAGE} --smp 2 --append "${IRQ_EARLY} boottest.run=irq"
  --expect-prefix "found SMP MP-table at "
  --expect "Intel MultiProcessor Specification v1.4"
  --expect "MPTABLE: APIC at: 0xFEE00000"
  --expect "Processor #0 (Bootup-CPU)"
  --expect-match "IOAPIC\\[0\\]: apic_id [0-9]+, version [0-9]+, address 0xfec00000, GSI 0-23"
  --expect-match "Processors: [12]"
  --expect-match "NR_IRQS: 2304, nr_irqs: (256|440), preallocated irqs: 16"
  --expect-prefix "genirq: Flags mismatch irq 8. 00000080 (rtc-other) vs. 00000000 (rtc-test)"
  --expect " <IRQ>"
  --expect " </IRQ>"
  --expect "ok - irq"
  --expect "boottest: end")
