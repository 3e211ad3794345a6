# Sleeping-lock boot: mutexes, rw-semaphores, counting and per-CPU rw-semaphores and the
# line-discipline semaphore on one CPU.
zantor_boot_test(sched-locks ${TEST_IMAGE} --append "earlyprintk=serial,ttyS0,115200 boottest.run=locks"
  --expect "ok - locks/mutex-count"
  --expect "ok - locks/mutex-handoff"
  --expect "ok - locks/mutex-signals"
  --expect "ok - locks/rwsem-readers"
  --expect "ok - locks/rwsem-handoff"
  --expect "ok - locks/rwsem-downgrade"
  --expect "ok - locks/rwsem-up-read-bits"
  --expect "ok - locks/semaphore"
  --expect "ok - locks/percpu-rwsem"
  --expect "ok - locks/ldsem"
  --expect "boottest: end")
