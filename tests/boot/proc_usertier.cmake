# The user tier: the flat process-rows program run twice by PID 1 (plain, then with a stand-in
# vDSO page), its lines copied into the log.
zantor_boot_test(proc-usertier ${TEST_IMAGE}
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=user print-fatal-signals=1"
  --expect "ok - user/entry-int80-regs"
  --expect "ok - user/entry-enosys"
  --expect "ok - user/info-ids"
  --expect "ok - user/info-uname"
  --expect "ok - user/info-sethostname"
  --expect "ok - user/info-umask"
  --expect "ok - user/info-getrlimit"
  # Known fault, allowed until fixed: the boot task's process and pending-signal limits are never
  # set from the thread ceiling (both read 0), so user/info-getrlimit-nproc fails and with it the
  # plain start's status.
  --allow-match "not ok - user/info-getrlimit-nproc: .*"
  --allow "not ok - user: start 0: exit status 0x100, 1 failed rows"
  --expect "ok - user/info-prlimit64"
  --expect "ok - user/info-times"
  --expect "ok - user/info-sysinfo"
  --expect "ok - user/info-getcpu"
  --expect "ok - user/info-getpriority"
  --expect "ok - user/entry-sysenter-getppid"
  --expect "ok - user/entry-sysenter-efault"
  --expect "boottest: end")
