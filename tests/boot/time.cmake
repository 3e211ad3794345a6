# The cases every time boot runs, after the clock cases: timers, softirqs and tasklets, the
# clock reads, the system-call handlers through a user window.
set(TIME_CASES
  --expect "ok - time/tick-device"
  --expect "ok - time/jiffies-advance"
  --expect "ok - time/udelay"
  --expect "ok - time/wheel-random"
  --expect "ok - time/wheel-arming"
  --expect "ok - time/wheel-delete-sync-rearming"
  --expect "ok - time/hrtimer-clocks"
  --expect "ok - time/hrtimer-cancel-from-callback"
  --expect "ok - time/hrtimer-periodic"
  --expect "ok - time/msleep"
  --expect "ok - time/softirq-order"
  --expect "ok - time/softirq-self-raise"
  --expect-match "softirq: huh, entered softirq 3 NET_RX .* with preempt_count 00000101, exited with 00000102\\?"
  --expect "ok - time/softirq-preempt-leak"
  --expect "ok - time/tasklet-schedule-twice"
  --expect "ok - time/tasklet-disabled"
  --expect "ok - time/tasklet-kill-waits"
  --expect "ok - time/ktime-monotonic"
  --expect "ok - time/ktime-fast-read"
  --expect "ok - time/real-seconds"
  --expect "ok - time/syscall-time-of-day"
  --expect "ok - time/syscall-nanosleep"
  --expect "ok - time/syscall-adjtimex"
)

# Clocks at boot: the TSC calibrated against the HPET found in the firmware tables, the
# clocksource hand-over from tsc-early to tsc, the delay loop taken from the TSC rate, and the
# tick advancing jiffies once interrupts are on. Without an HPET the PIT drives the tick.
set(TIME_EARLY "earlyprintk=serial,ttyS0,115200")
# "tsc=nowatchdog": on a loaded host the emulated TSC's boot calibration can be off by more than
# the watchdog allows, which would drop tsc-early before the refinement a second later corrects
# the rate (the watchdog itself is host-tested).
zantor_boot_test(time ${TEST_IMAGE} --smp 2 --append "${TIME_EARLY} tsc=nowatchdog boottest.run=time"
  --expect "ACPI: HPET id: 0x8086a201 base: 0xfed00000"
  --expect-match "clocksource: hpet: mask: 0xffffffff max_cycles: 0x[0-9a-f]+, max_idle_ns: [0-9]+ ns"
  --expect-match "tsc: Detected [0-9]+\\.[0-9][0-9][0-9] MHz processor"
  --expect-match "clocksource: tsc-early: mask: 0xffffffffffffffff max_cycles: 0x[0-9a-f]+, max_idle_ns: [0-9]+ ns"
  --expect-match "Calibrating delay loop \\(skipped\\), value calculated using timer frequency\\.\\. [0-9]+\\.[0-9][0-9] BogoMIPS \\(lpj=[0-9]+\\)"
  --expect "clocksource: Switched to clocksource tsc-early"
  --expect-match "tsc: Refined TSC clocksource calibration: [0-9]+\\.[0-9][0-9][0-9] MHz"
  --expect "clocksource: Switched to clocksource tsc"
  --expect "ok - time/tsc-current"
  ${TIME_CASES}
  --expect "boottest: end")

# No HPET, no APIC timer, a preset delay loop: the PIT is the tick device. Under emulation the
# TSC cannot be measured against the PIT alone, so no TSC clocksource is expected here.
zantor_boot_test(time-pit ${TEST_IMAGE} --smp 2 --qemu-opt=-no-hpet
  --append "${TIME_EARLY} noapictimer lpj=1234567 tsc=nowatchdog boottest.run=time"
  --expect "Disabling APIC timer"
  --expect "Calibrating delay loop (skipped) preset value.. 2469.13 BogoMIPS (lpj=1234567)"
  ${TIME_CASES}
  --expect "boottest: end")
