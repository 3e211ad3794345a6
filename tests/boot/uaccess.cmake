# User-memory access on a fixture of user pages (needs the start-up interrupt table with the
# page-fault handler), and the restart methods: the BIOS restart through real mode and the
# triple fault both end the boot with QEMU exiting.
set(X86_UACCESS_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(x86-uaccess ${TEST_IMAGE} --append "${X86_UACCESS_EARLY} boottest.run=x86-uaccess"
  --expect "ok - x86/get-user-last-word"
  --expect "ok - x86/get-user-past-limit"
  --expect "ok - x86/get-user-8-high-fault"
  --expect "ok - x86/copy-from-user-partial"
  --expect "ok - x86/copy-user-unrolled-readahead"
  --expect "ok - x86/clear-user-past-limit"
  --expect "boottest: end")

foreach(method bios triple)
  zantor_boot_test(x86-reboot-${method} ${TEST_IMAGE}
    --append "${X86_UACCESS_EARLY} boottest.run=x86-reboot-${method}"
    --expect "reboot: machine restart")
endforeach()
