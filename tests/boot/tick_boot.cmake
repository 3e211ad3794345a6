# The scheduler tick and CPU-time accounting on one CPU: exact runtimes, ticks landing in system
# time, the per-CPU counters against the ticks that passed, the unserved-reschedule warning.
zantor_boot_test(sched-tick ${TEST_IMAGE}
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=tick"
  --expect "ok - tick/runtime-current"
  --expect "ok - tick/system-time"
  --expect "ok - tick/runtime-sleeping"
  --expect "ok - tick/cpustat-sum"
  --expect-match "sched: CPU 0 need_resched set for > [0-9]+ ns \\([0-9]+ ticks\\) without schedule"
  --expect "ok - tick/latency-warn"
  --expect "boottest: end")
