# Exception entry and fix-ups: the quiet cases (descriptor state, MSR fix-ups, a zero-padded
# load, a stack walk), an oops that a die notifier stops, and a double fault.
set(X86_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(x86-traps ${TEST_IMAGE} --append "${X86_EARLY} boottest.run=x86"
  --expect "ok - x86/descriptors"
  --expect "ok - x86/tss"
  --expect-match "unchecked MSR access error: WRMSR to 0x6e1 \\(tried to write 0x0000000100000000\\) at rIP: 0x[0-9a-f]+ \\(.*\\)"
  --expect "Call Trace:"
  --expect "ok - x86/wrmsr-unchecked"
  --expect "ok - x86/wrmsr-checked"
  --expect "ok - x86/zeropad"
  --expect "ok - x86/stack-walk"
  --expect "boottest: end")

set(X86_BANNER_RE "CPU: 0 UID: 0 PID: [0-9]+ Comm: [^ ]+ ")
zantor_boot_test(x86-oops ${TEST_IMAGE} --append "${X86_EARLY} boottest.run=x86-oops"
  --expect "Oops: invalid opcode: 0000 [#1] SMP"
  --expect-match "${X86_BANNER_RE}Not tainted .*"
  --expect-prefix "EIP: "
  --expect-prefix "Code: "
  --expect-prefix "EAX: "
  --expect-prefix "DS: 007b ES: 007b FS: 00d8 GS: 0000 SS: 0068 EFLAGS: "
  --expect-prefix "CR0: "
  --expect "Call Trace:"
  --expect "Modules linked in:"
  --expect "---[ end trace 0000000000000000 ]---"
  --expect-prefix "EIP: "
  --expect-prefix "CR0: "
  --expect "ok - x86-oops"
  --expect "boottest: end"
  --allow "Oops: invalid opcode: 0000 [#1] SMP")

zantor_boot_test(x86-double-fault ${TEST_IMAGE}
  --append "${X86_EARLY} boottest.run=x86-double-fault panic=-1"
  --expect "traps: PANIC: double fault, error_code: 0x0"
  --expect "Oops: double fault: 0000 [#1] SMP"
  --expect-prefix "ESI: "
  --expect "---[ end trace 0000000000000000 ]---"
  --expect "Kernel panic - not syncing: Fatal exception in interrupt"
  --allow "Oops: double fault: 0000 [#1] SMP"
  --allow "Kernel panic - not syncing: Fatal exception in interrupt"
  --allow "---[ end Kernel panic - not syncing: Fatal exception in interrupt ]---")

# A general protection fault with error code 0 names the memory operand's address.
set(X86_GP_OOPS_RE "Oops: general protection fault, maybe for address 0x[0-9a-f]+: 0000 \\[#1\\] SMP")
zantor_boot_test(x86-gp-hint ${TEST_IMAGE} --append "${X86_EARLY} boottest.run=x86-gp-hint"
  --expect-match "${X86_GP_OOPS_RE}"
  --expect "ok - x86-gp-hint"
  --expect "boottest: end"
  --allow-match "${X86_GP_OOPS_RE}")
