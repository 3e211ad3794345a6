# Process creation: the creation cases of the "proc" suite in one boot.
zantor_boot_test(proc-fork ${TEST_IMAGE} --smp 2
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=proc/fork"
  --expect "ok - proc/fork-numbers"
  --expect "ok - proc/fork-thread"
  --expect "ok - proc/fork-vfork-wait"
  --expect "ok - proc/fork-flags"
  --expect "ok - proc/fork-pending-signal"
  --expect "ok - proc/fork-reap-counts"
  --expect "ok - proc/fork-threads-max"
  --expect "ok - proc/fork-nproc"
  --expect "ok - proc/fork-boot-group"
  --expect "ok - proc/fork-undo"
  --expect "boottest: end")
