# x86 process context: TLS entries of the running task and thread_copy's frames, on two CPUs
# (the case may move between them; the switch carries the entries and GS along).
zantor_boot_test(proc-arch ${TEST_IMAGE} --smp 2 --append "${EARLY_CMDLINE} boottest.run=proc-arch"
  --expect "ok - proc/arch-tls"
  --expect "ok - proc/arch-thread-copy"
  --expect "boottest: end")
