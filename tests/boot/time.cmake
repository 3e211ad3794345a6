# Clocks at boot: the TSC calibrated against the HPET found in the firmware tables, the
# clocksource hand-over from tsc-early to tsc, the delay loop taken from the TSC rate, and the
# tick advancing jiffies once interrupts are on. Without an HPET the PIT drives the tick.
set(TIME_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(time ${TEST_IMAGE} --smp 2 --append "${TIME_EARLY} boottest.run=time"
  --expect "ACPI: HPET id: 0x8086a201 base: 0xfed00000"
  --expect-match "clocksource: hpet: mask: 0xffffffff max_cycles: 0x[0-9a-f]+, max_idle_ns: [0-9]+ ns"
  --expect-match "tsc: Detected [0-9]+\\.[0-9][0-9][0-9] MHz processor"
  --expect-match "clocksource: tsc-early: mask: 0xffffffffffffffff max_cycles: 0x[0-9a-f]+, max_idle_ns: [0-9]+ ns"
  --expect-match "Calibrating delay loop \\(skipped\\), value calculated using timer frequency\\.\\. [0-9]+\\.[0-9][0-9] BogoMIPS \\(lpj=[0-9]+\\)"
  --expect "clocksource: Switched to clocksource tsc-early"
  --expect "clocksource: Switched to clocksource tsc"
  --expect "ok - time/tick-device"
  --expect "ok - time/jiffies-advance"
  --expect "ok - time/udelay"
  --expect "boottest: end")

# No HPET, no APIC timer, a preset delay loop: the PIT is the tick device. Under emulation the
# TSC cannot be measured against the PIT alone, so no TSC clocksource is expected here.
zantor_boot_test(time-pit ${TEST_IMAGE} --smp 2 --qemu-opt=-no-hpet
  --append "${TIME_EARLY} noapictimer lpj=1234567 tsc=nowatchdog boottest.run=time"
  --expect "Disabling APIC timer"
  --expect "Calibrating delay loop (skipped) preset value.. 2469.13 BogoMIPS (lpj=1234567)"
  --expect "ok - time/tick-device"
  --expect "ok - time/jiffies-advance"
  --expect "ok - time/udelay"
  --expect "boottest: end")
