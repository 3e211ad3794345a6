# Device interrupts: the firmware's MP table read at start-up, symmetric I/O mode with the
# default driver, the CMOS clock's periodic interrupt reaching a requested handler on the
# hard-interrupt stack through I/O APIC pin 8, and self-interrupts through the local APIC.
set(IRQ_EARLY "earlyprintk=serial,ttyS0,115200 nohpet")
# QEMU's firmware lists one processor entry per package: two sockets put both CPUs in the MP
# table (plain -smp 2 makes them two cores of one package). "apic=debug" with the debug log
# level prints the I/O APIC dump read back from the hardware; an unparsable "irqaffinity=" is
# ignored (the lines still reach CPU 0).
zantor_boot_test(irq-pic ${TEST_IMAGE} --smp 2,sockets=2
  --append "${IRQ_EARLY} apic=debug loglevel=8 irqaffinity=zz boottest.run=irq,irq-thread,irq-selfipi"
  --expect "APIC: Static calls initialized"
  --expect-prefix "found SMP MP-table at "
  --expect "Intel MultiProcessor Specification v1.4"
  --expect "MPTABLE: APIC at: 0xFEE00000"
  --expect "Processor #0 (Bootup-CPU)"
  --expect "Processor #1"
  --expect-match "mapped IOAPIC to [0-9a-f]{8} \\(fec00000\\)"
  --expect-match "IOAPIC\\[0\\]: apic_id [0-9]+, version [0-9]+, address 0xfec00000, GSI 0-23"
  --expect "Processors: 2"
  --expect "CPU topo: Allowing 2 present CPUs plus 0 hotplug CPUs"
  --expect "setup_percpu: NR_CPUS:8 nr_cpumask_bits:2 nr_cpu_ids:2 nr_node_ids:1"
  --expect "NR_IRQS: 2304, nr_irqs: 440, preallocated irqs: 16"
  --expect "APIC: Switched APIC routing to: default"
  --expect "APIC: Switch to symmetric I/O mode setup"
  --expect "testing the IO APIC......................."
  --expect-match ".... register #01: 001700[0-9a-fA-F]{2}"
  --expect-match " pin02, enabled , edge , high, V\\(30\\), IRR\\(0\\), S\\(0\\), logical , D\\(0001\\), M\\(0\\)"
  --expect "IRQ8 -> 0:8"
  --expect ".................................... done."
  --expect-prefix "genirq: Flags mismatch irq 8. 00000080 (rtc-other) vs. 00000000 (rtc-test)"
  --expect " <IRQ>"
  --expect " </IRQ>"
  --expect-match "irq: row   8: +[0-9]+ +IO-APIC +8-edge +rtc-test"
  --expect "ok - irq"
  --expect "ok - irq-thread"
  --expect "No irq handler for 0.65"
  --expect "ok - irq-selfipi"
  --expect "boottest: end")

# "noapic": the local APIC runs, the legacy lines stay on the 8259 behind its virtual wire.
zantor_boot_test(irq-noapic ${TEST_IMAGE} --smp 2 --append "${IRQ_EARLY} noapic boottest.run=irq,irq-thread,irq-selfipi"
  --expect "APIC: Switch to symmetric I/O mode setup"
  --expect-match "irq: row   8: +[0-9]+ +XT-PIC +rtc-test"
  --expect "ok - irq"
  --expect "ok - irq-thread"
  --expect "ok - irq-selfipi"
  --expect "boottest: end")

# Without the local APIC every line stays on the 8259.
zantor_boot_test(irq-nolapic ${TEST_IMAGE} --smp 2 --append "${IRQ_EARLY} nolapic boottest.run=irq"
  --expect "APIC disabled via kernel command line"
  --expect "APIC: Keep in PIC mode(8259)"
  --expect-match "irq: row   8: +[0-9]+ +XT-PIC +rtc-test"
  --expect "ok - irq"
  --expect "boottest: end")

# "threadirqs": every handler that allows it runs in its "irq/<n>-<name>" thread, the boot's
# own requests included; on the 8259 the one-shot line stays masked until the thread ends.
zantor_boot_test(irq-threadirqs ${TEST_IMAGE} --append "${IRQ_EARLY} noapic threadirqs boottest.run=irq-thread"
  --expect "ok - irq-thread"
  --expect "boottest: end")
