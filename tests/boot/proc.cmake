# Boots of processes, signals, credentials and namespaces: one fragment per area.
foreach(area syscall cred signal delivery archproc fork exit nsinfo usertier)
  include(${CMAKE_CURRENT_LIST_DIR}/proc_${area}.cmake OPTIONAL)
endforeach()

# Every process case of the kernel tier in one boot (`boottest.run=proc` runs the group in name
# order, in PID 1), with the options some of them need; any "not ok" line fails it.
zantor_boot_test(proc ${TEST_IMAGE} --smp 2
  --append "earlyprintk=serial,ttyS0,115200 strict_sas_size=1 hostname=ns-boot-host randomize_kstack_offset=1 boottest.run=proc"
  --expect "signal: max sigframe size: 1440"
  --expect "ok - proc/arch-tls"
  --expect "ok - proc/cred-userns-clone-nesting"
  --expect "ok - proc/delivery-frames"
  --expect "ok - proc/exit-none-left"
  --expect "ok - proc/fork-reap-counts"
  --expect "ok - proc/fork-undo"
  --expect "ok - proc/ns-uts-unshare"
  --expect "ok - proc/signal-shared-hand-on"
  --expect "ok - proc/syscall-preempt-thunks"
  --expect "boottest: end")

# `make bench`: the user tier's process benchmarks (system calls through int $0x80 and SYSENTER,
# a signal to oneself, a child created and reaped) against an int $0x80 of an unused number.
zantor_boot_test(bench-proc ${TEST_IMAGE}
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=bench-proc"
  --show "bench: " --expect-prefix "bench: trap " --expect-prefix "bench: syscall_int80 "
  --expect-prefix "bench: syscall_sysenter " --expect-prefix "bench: signal_roundtrip "
  --expect-prefix "bench: thread_create_join " --expect "bench: done")
set_tests_properties(boot/bench-proc PROPERTIES LABELS bench)
