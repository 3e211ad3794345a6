# Exit and wait: the start-up cases (run in PID 1, which reaps every child they make), and the
# expected report when PID 1 itself exits with code 3.
set(PROC_EXIT_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(proc-exit ${TEST_IMAGE} --smp 2 --append "${PROC_EXIT_EARLY} boottest.run=proc/exit"
  --expect "ok - proc/exit-codes"
  --expect "ok - proc/exit-wnohang"
  --expect "ok - proc/exit-two-waiters"
  --expect "ok - proc/exit-sigchld-ignored"
  --expect "ok - proc/exit-zombie-leader"
  --expect "ok - proc/exit-wnowait"
  --expect "ok - proc/exit-orphans"
  --expect "ok - proc/exit-none-left"
  --expect "boottest: end")

zantor_boot_test(proc-init-exit ${TEST_IMAGE} --append "${PROC_EXIT_EARLY} boottest.run=init-exit panic=-1"
  --expect "Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300"
  --allow "Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300"
  --allow "---[ end Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300 ]---")
