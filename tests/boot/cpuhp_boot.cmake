# Hot-plug and cross-CPU call boots on two CPUs (the second stays parked): the start-up lines
# and the hot-plug cases; then the options that limit the CPUs, all in one boot.
set(CPUHP_EARLY "earlyprintk=serial,ttyS0,115200")

zantor_boot_test(cpuhp-cases ${TEST_IMAGE} --smp 2 --append "${CPUHP_EARLY} boottest.run=hotplug"
  --expect "pid_max: default: 32768 minimum: 301"
  --expect "smp: Bringing up secondary CPUs ..."
  --expect "smp: Brought up 1 node, 1 CPU"
  --expect "ok - hotplug/dynamic-online-state"
  --expect "ok - hotplug/call-single"
  --expect "ok - hotplug/task-work"
  --expect "ok - hotplug/pids"
  --expect "ok - hotplug/percpu-family"
  --expect "boottest: end")

zantor_boot_test(cpuhp-cpu-limits ${TEST_IMAGE} --smp 2
  --append "${CPUHP_EARLY} nr_cpus=0 nosmp maxcpus=0 boottest.run=hotplug"
  --expect "smp: Bringing up secondary CPUs ..."
  --expect "smp: Brought up 1 node, 1 CPU"
  --expect "ok - hotplug/call-single"
  --expect "boottest: end")
