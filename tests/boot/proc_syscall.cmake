# System-call entry: a task in user mode calls the kernel through int $0x80 and SYSENTER and
# takes timer interrupts in user mode (two CPUs: it may move between them), each call at a random
# depth of the task stack; the preemption thunks keep the registers their callers rely on.
zantor_boot_test(proc-syscall ${TEST_IMAGE} --smp 2
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=proc/syscall-entry,proc/syscall-preempt-thunks randomize_kstack_offset=1"
  --expect "ok - proc/syscall-entry"
  --expect "ok - proc/syscall-preempt-thunks"
  --expect "boottest: end")
