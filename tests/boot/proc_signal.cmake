# Signals: the queue and generation cases on PID 1 and the thread-group cases, in one boot.
set(PROC_SIGNAL_CASES proc/signal-legacy-once,proc/signal-rt-queued,proc/signal-alloc-failure)
set(PROC_SIGNAL_CASES ${PROC_SIGNAL_CASES},proc/signal-rlimit-sigpending)
set(PROC_SIGNAL_CASES ${PROC_SIGNAL_CASES},proc/signal-init-drops-kill-stop)
set(PROC_SIGNAL_CASES ${PROC_SIGNAL_CASES},proc/signal-sigcont-flushes-stops)
set(PROC_SIGNAL_CASES ${PROC_SIGNAL_CASES},proc/signal-sigkill-group,proc/signal-shared-hand-on)
zantor_boot_test(proc-signal ${TEST_IMAGE} --smp 2
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=${PROC_SIGNAL_CASES}"
  --expect "ok - proc/signal-legacy-once"
  --expect "ok - proc/signal-rt-queued"
  --expect "ok - proc/signal-alloc-failure"
  --expect "ok - proc/signal-rlimit-sigpending"
  --expect "ok - proc/signal-init-drops-kill-stop"
  --expect "ok - proc/signal-sigcont-flushes-stops"
  --expect "ok - proc/signal-sigkill-group"
  --expect "ok - proc/signal-shared-hand-on"
  --expect "boottest: end")
