# Boot of the sleeping primitives: completions, timed sleeps, bit, variable and event waits on one
# CPU, then the misuse reports of the timed sleeps (negative time-out, inverted range).
zantor_boot_test(sched-wait ${TEST_IMAGE}
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=wait,wait-reports"
  --expect "ok - wait/completion-ping-pong"
  --expect "ok - wait/completion-counting"
  --expect "ok - wait/completion-all"
  --expect "ok - wait/completion-signals"
  --expect "ok - wait/schedule-timeout"
  --expect "ok - wait/sleep-signals"
  --expect "ok - wait/usleep-range"
  --expect "ok - wait/hrtimeout"
  --expect "ok - wait/nanosleep-loop"
  --expect "ok - wait/bit-waits"
  --expect "ok - wait/var-wait"
  --expect "ok - wait/wait-event"
  --expect "ok - wait/sched-text"
  --expect "schedule_timeout: wrong timeout value fffffffb"
  --expect-match "CPU: 0 UID: 0 PID: [0-9]+ Comm: .*"
  --expect "Call Trace:"
  --expect-match "WARNING: CPU: 0 PID: [0-9]+ at (.*/)?kernel/time/sleep_timeout\\.cpp:[0-9]+ .*"
  --allow-match "WARNING: CPU: 0 PID: [0-9]+ at (.*/)?kernel/time/sleep_timeout\\.cpp:[0-9]+ .*"
  --expect "ok - wait-reports"
  --expect "boottest: end")
