# Scheduler core boots: the start-up cases on one CPU (switching, wake-up rules, sleep
# accounting, wake queues, stop class, idle loop, wait channels, lifetime, preemption models, FPU
# hand-over, rare switch state) under the default and the lazy model, the bad "preempt=" form, and scheduling while atomic.
set(SCHED_EARLY "earlyprintk=serial,ttyS0,115200")
set(SCHED_CASE_LINES
  --expect "ok - sched/ping-pong"
  --expect "ok - sched/wake-before-sleep"
  --expect "ok - sched/sleep-accounting"
  --expect "ok - sched/counts"
  --expect "ok - sched/wake-queues"
  --expect "ok - sched/stop-class"
  --expect "ok - sched/idle"
  --expect "ok - sched/task-wait-channel"
  --expect "ok - sched/lifetime"
  --expect "ok - sched/preempt-models"
  --expect "ok - sched/fpu"
  --expect "ok - sched/switch-state"
  --expect "ok - sched/task-states-dump"
  --expect "boottest: end")

zantor_boot_test(sched-cases ${TEST_IMAGE} --append "${SCHED_EARLY} boottest.run=sched"
  --expect "Dynamic Preempt: full"
  ${SCHED_CASE_LINES})

zantor_boot_test(sched-lazy ${TEST_IMAGE} --append "${SCHED_EARLY} preempt=lazy boottest.run=sched"
  --expect "Dynamic Preempt: lazy"
  ${SCHED_CASE_LINES})

zantor_boot_test(sched-preempt-bogus ${TEST_IMAGE}
  --append "${SCHED_EARLY} preempt=bogus sched_proxy_exec sched_thermal_decay_shift=1 resched_latency_warn_ms=abc boottest.run=sched-atomic"
  --expect "Dynamic Preempt: unsupported mode: bogus"
  --expect "CONFIG_SCHED_PROXY_EXEC=n, so it cannot be enabled or disabled at boot time"
  --expect "Ignoring the deprecated sched_thermal_decay_shift= option"
  --expect "Unable to set resched_latency_warn_ms"
  --expect "Dynamic Preempt: full"
  --expect-match "BUG: scheduling while atomic: [^ ]+/[0-9]+/0x00000002"
  --allow-match "BUG: scheduling while atomic: .*"
  --expect "ok - sched-atomic"
  --expect "boottest: end")
