# Exit and wait: the expected report when PID 1 exits with code 3. The start-up cases
# (boottest.run=proc-exit: exit codes, WNOHANG, two waiters, SIGCHLD ignored, zombie leader,
# WNOWAIT, orphans) get their boot once task creation gives every task a signal record.
set(PROC_EXIT_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(proc-init-exit ${TEST_IMAGE} --append "${PROC_EXIT_EARLY} boottest.run=init-exit panic=-1"
  --expect "Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300"
  --allow "Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300"
  --allow "---[ end Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300 ]---")
