# Hot-plug and cross-CPU calls on two CPUs (the second stays parked): the options that limit
# the CPUs, all in one boot.
set(CPUHP_EARLY "earlyprintk=serial,ttyS0,115200")

# The hot-plug suite's lines, for the default boot of rcu_boot.cmake.
set(CPUHP_CASE_LINES
  --expect "ok - hotplug/dynamic-online-state"
  --expect "ok - hotplug/call-single"
  --expect "ok - hotplug/task-work"
  --expect "ok - hotplug/pids"
  --expect "ok - hotplug/percpu-family")

zantor_boot_test(cpuhp-cpu-limits ${TEST_IMAGE} --smp 2
  --append "${CPUHP_EARLY} nr_cpus=0 nosmp maxcpus=0 boottest.run=hotplug"
  --expect "smp: Bringing up secondary CPUs ..."
  --expect "smp: Brought up 1 node, 1 CPU"
  --expect "ok - hotplug/call-single"
  --expect "boottest: end")
