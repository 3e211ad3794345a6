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
  --expect "ok - rcu/callback-context"
  --expect "boottest: end")

zantor_boot_test(rcu-default ${TEST_IMAGE} --smp 2,sockets=2 --append "${RCU_EARLY} boottest.run=rcu"
  --expect "rcu: Preemptible hierarchical RCU implementation."
  --expect "rcu: \tRCU event tracing is enabled."
  --expect "rcu: \tRCU restricting CPUs from NR_CPUS=8 to nr_cpu_ids=2."
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 100 jiffies."
  --expect "rcu: Adjusting geometry for rcu_fanout_leaf=16, nr_cpu_ids=2"
  ${RCU_CASE_LINES})

zantor_boot_test(rcu-options ${TEST_IMAGE}
  --append "${RCU_EARLY} rcutree.kthread_prio=150 rcupdate.rcu_normal_after_boot=1 rcutree.use_softirq=0 rcutree.jiffies_till_next_fqs=5000 boottest.run=rcu"
  --expect "rcu: \tBoot-time adjustment of subsequent FQS scan delay to 1000 jiffies."
  --expect "rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads."
  --expect "rcu: \tNo expedited grace period (rcu_normal_after_boot)."
  --expect "rcu: sanitize_kthread_prio: Limited prio to 99 from 150"
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 2003 jiffies."
  ${RCU_CASE_LINES})

zantor_boot_test(rcu-fqs-zero ${TEST_IMAGE}
  --append "${RCU_EARLY} rcutree.jiffies_till_next_fqs=0 boottest.run=rcu"
  --expect "rcu: \tBoot-time adjustment of subsequent FQS scan delay to 1 jiffies."
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 100 jiffies."
  ${RCU_CASE_LINES})
