# The fair class on one CPU: CPU shares by weight, deferred dequeue, wake-up preemption, the lazy
# model's tick and a lone yield.
zantor_boot_test(sched-fair ${TEST_IMAGE} --append "earlyprintk=serial,ttyS0,115200 boottest.run=fair"
  --expect "ok - fair/fairness"
  --expect "ok - fair/delayed-dequeue"
  --expect "ok - fair/wakeup-preempt"
  --expect "ok - fair/lazy-tick"
  --expect "ok - fair/yield-alone"
  --expect "boottest: end")
