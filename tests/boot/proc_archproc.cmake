# x86 process context: TLS entries of the running task and thread_copy's frames, on two CPUs
# (the case may move between them; the switch carries the entries and GS along).
zantor_boot_test(proc-arch ${TEST_IMAGE} --smp 2 --append "${EARLY_CMDLINE} boottest.run=proc/arch"
  --expect "ok - proc/arch-tls"
  --expect "ok - proc/arch-thread-copy"
  --expect "boottest: end")

# An oops in a kernel thread ends that thread alone (its stack is discarded and it exits); the
# boot goes on to the runner's end.
zantor_boot_test(proc-arch-oops ${TEST_IMAGE} --append "${EARLY_CMDLINE} boottest.run=proc-arch-oops"
  --expect "BUG: kernel NULL pointer dereference, address: 00000000"
  --expect-match "Oops: Oops: 0000 \\[#1\\] SMP.*"
  --expect "ok - proc/arch-oops-task-end"
  --expect "boottest: end"
  --allow "BUG: kernel NULL pointer dereference, address: 00000000"
  --allow-match "Oops: Oops: 0000 \\[#1\\] SMP.*")
