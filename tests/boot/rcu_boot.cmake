# Tree RCU boots: the default boot's start-up lines and the rcu cases, then the same cases with
# the grace-period thread's priority limited, normal grace periods after boot, callbacks in
# "rcuc/0" and an over-long forcing wait; then a zero forcing wait.
# The default boot runs on two sockets, so that the MP table lists both CPUs (plain -smp 2 makes them cores of one package).
set(RCU_EARLY "earlyprintk=serial,ttyS0,115200")
set(RCU_CASE_LINES
  --expect "ok - rcu/sync-wrap"
  --expect "ok - rcu/reader-holds-callback"
  --expect "ok - rcu/barrier-empty"
  --expect "ok - rcu/batch-limit"
  --expect "ok - rcu/expedited"
  --expect "ok - rcu/null-callback"
  --expect "ok - rcu/callback-context")
set(RCU_CASE_LINES_NO_END ${RCU_CASE_LINES})
list(APPEND RCU_CASE_LINES --expect "boottest: end")

# The default boot of kernel threads, workqueues, RCU (with idle and interrupts from idle), SRCU
# and hot-plug: every start-up line they print and all their cases, on two CPUs of which the second stays parked (the suites'
# lines come from kthread_boot.cmake and cpuhp_boot.cmake, included before this file);
# "tsc=nowatchdog" as in the time boot, so that the TSC's refinement lines always come.
zantor_boot_test(defer-default ${TEST_IMAGE} --smp 2,sockets=2
  --append "${RCU_EARLY} tsc=nowatchdog boottest.run=kthread,wq,rcu,rcu-ctx,srcu,hotplug"
  --expect "rcu: Preemptible hierarchical RCU implementation."
  --expect "rcu: \tRCU event tracing is enabled."
  --expect "rcu: \tRCU restricting CPUs from NR_CPUS=8 to nr_cpu_ids=2."
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 100 jiffies."
  --expect "rcu: Adjusting geometry for rcu_fanout_leaf=16, nr_cpu_ids=2"
  --expect "rcu: Hierarchical SRCU implementation."
  --expect "rcu: \tMax phase no-delay instances is 400."
  --expect "rcu: srcu_init: Setting srcu_struct sizes based on contention."
  --expect "pid_max: default: 32768 minimum: 301"
  --expect "smp: Bringing up secondary CPUs ..."
  --expect "smp: Brought up 1 node, 1 CPU"
  --expect-anywhere-match "tsc: Refined TSC clocksource calibration: [0-9]+\\.[0-9][0-9][0-9] MHz"
  --expect-anywhere-match "clocksource: Switched to clocksource tsc"
  ${KTHREAD_WQ_CASE_LINES}
  ${RCU_CASE_LINES_NO_END}
  --expect "ok - rcu-ctx/idle-gp"
  --expect "ok - rcu-ctx/irq-from-idle"
  --expect "ok - rcu-ctx/sync-with-idle-readers"
  --expect "ok - srcu/other-domain"
  --expect "ok - srcu/kfree-rcu-headless"
  ${CPUHP_CASE_LINES}
  --expect "boottest: end")

# The options boot: each of these options logs how it was taken; a refused affinity scope
# keeps "cache"; maxcpus=0 boots on one CPU.
zantor_boot_test(rcu-options ${TEST_IMAGE} --smp 2
  --append "${RCU_EARLY} rcutree.kthread_prio=150 rcupdate.rcu_normal_after_boot=1 rcutree.use_softirq=0 srcutree.srcu_retry_check_delay=10 workqueue.unbound_cpus=zz slab_common.rcu_delay_page_cache_fill_msec=200000 maxcpus=0 rcutree.jiffies_till_next_fqs=5000 workqueue.default_affinity_scope=default boottest.run=rcu"
  --expect "workqueue.unbound_cpus: incorrect CPU range, using default"
  --expect "Booting kernel: `default' invalid for parameter `workqueue.default_affinity_scope'"
  --expect "rcu: \tBoot-time adjustment of subsequent FQS scan delay to 1000 jiffies."
  --expect "rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads."
  --expect "rcu: \tNo expedited grace period (rcu_normal_after_boot)."
  --expect "rcu: sanitize_kthread_prio: Limited prio to 99 from 150"
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 2003 jiffies."
  --expect "Adjusting rcutree.rcu_delay_page_cache_fill_msec to 100000 ms."
  --expect "rcu: \tNon-default retry check delay of 10 us."
  --expect "smp: Brought up 1 node, 1 CPU"
  ${RCU_CASE_LINES})

zantor_boot_test(rcu-fqs-zero ${TEST_IMAGE}
  --append "${RCU_EARLY} rcutree.jiffies_till_next_fqs=0 boottest.run=rcu"
  --expect "rcu: \tBoot-time adjustment of subsequent FQS scan delay to 1 jiffies."
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 100 jiffies."
  ${RCU_CASE_LINES})
