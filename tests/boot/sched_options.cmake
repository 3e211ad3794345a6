# Scheduler boot options that need no tasks: bad "isolcpus=" and "nohz_full=" forms get their
# messages and leave the defaults; the scheduler clock turns stable at the late start-up step.
set(SCHED_OPTIONS_CMDLINE "earlyprintk=serial,ttyS0,115200 debug isolcpus=foo,1 isolcpus=fo-o,1 nohz_full=1")
zantor_boot_test(sched-options ${TEST_IMAGE} --append ${SCHED_OPTIONS_CMDLINE}
  --expect "isolcpus: Skipped unknown flag foo"
  --expect "isolcpus: Invalid flag fo-o"
  --expect "Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL"
  --expect "selftests: done"
  --expect-prefix "sched_clock: Marking stable (")
