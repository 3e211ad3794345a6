# CPU bring-up on two processor models, each boot running the x86 start-up cases.
# A: an old Intel model with two CPUs and "clearcpuid=" items of every kind (feature, bug, number
# past the words, unknown name); it ends through the default restart (ACPI, then the keyboard
# controller). B: QEMU's richest model with xsave cleared: SMAP with the patched STAC/CLAC,
# UMIP, CR4 pinning; it ends through the BIOS restart.
set(CPU_EARLY "earlyprintk=serial,ttyS0,115200 console=testcon0")
set(CPU_OOPS_RE "Oops: general protection fault, maybe for address 0x[0-9a-f]+: 0000 \\[#2\\] SMP")
zantor_boot_test(x86-cpu-qemu32 ${TEST_IMAGE} --cpu qemu32,vendor=GenuineIntel --smp 2
  --append "${CPU_EARLY} clearcpuid=pae,bhi,999,bogus boottest.run=x86,x86-uaccess,x86-patching,x86-oops,x86-gp-hint"
  --expect "clearcpuid: force-disabling CPU feature flag: pae"
  --expect "clearcpuid: force-disabling CPU bug flag: bhi"
  --expect "clearcpuid: unknown CPU flag: bogus"
  --expect "!!! setcpuid=/clearcpuid= in use, this is for TESTING ONLY, may break things horribly. Tainting kernel."
  --expect "x86/CPU: Model not found in latest microcode list"
  --expect "CPU topo: Max. logical packages:   1"
  --expect "CPU topo: Max. logical dies:       1"
  --expect "CPU topo: Max. dies per package:   1"
  --expect "CPU topo: Max. threads per core:   1"
  --expect "CPU topo: Num. cores per package:     1"
  --expect "CPU topo: Num. threads per package:   1"
  --expect "CPU topo: Allowing 1 present CPUs plus 0 hotplug CPUs"
  --expect "setup_percpu: NR_CPUS:8 nr_cpumask_bits:1 nr_cpu_ids:1 nr_node_ids:1"
  --expect "Last level iTLB entries: 4KB 0, 2MB 0, 4MB 0"
  --expect "Last level dTLB entries: 4KB 0, 2MB 0, 4MB 0, 1GB 0"
  --expect "ok - x86/cpuid-caps"
  --expect "ok - x86/descriptors"
  --expect "ok - x86/tss"
  --expect "ok - x86/wrmsr-checked"
  --expect "ok - x86/zeropad"
  --expect "ok - x86/stack-walk"
  --expect "ok - x86/copy-from-user-partial"
  --expect "ok - x86/clear-user-past-limit"
  --expect "ok - x86/alt-selftests"
  --expect "ok - x86/lock-site-up"
  --expect "ok - x86/static-call"
  --expect "ok - x86/poke-batch"
  --expect "Oops: invalid opcode: 0000 [#1] SMP"
  --expect "ok - x86-oops"
  --expect-match "${CPU_OOPS_RE}"
  --expect "ok - x86-gp-hint"
  --expect "boottest: end"
  --expect "reboot: machine restart"
  --allow "Oops: invalid opcode: 0000 [#1] SMP"
  --allow-match "${CPU_OOPS_RE}")

zantor_boot_test(x86-cpu-max ${TEST_IMAGE} --cpu max --smp 2
  --append "${CPU_EARLY} clearcpuid=xsave boottest.run=x86,x86-uaccess,x86-smap,x86-patching,x86-clearcpuid-xsave,x86-cr4-pinning,x86-reboot-bios"
  --expect "clearcpuid: force-disabling CPU feature flag: xsave"
  --expect "!!! setcpuid=/clearcpuid= in use, this is for TESTING ONLY, may break things horribly. Tainting kernel."
  --expect "x86/cpu: User Mode Instruction Prevention (UMIP) activated"
  --expect "Last level dTLB entries: 4KB 0, 2MB 0, 4MB 0, 1GB 0"
  --expect "ok - x86/cpuid-caps"
  --expect "ok - x86/descriptors"
  --expect "ok - x86/tss"
  --expect "ok - x86/get-user-last-word"
  --expect "ok - x86/copy-from-user-partial"
  --expect "ok - x86-smap"
  --expect "ok - x86/alt-selftests"
  --expect "ok - x86/static-call"
  --expect "ok - x86-clearcpuid-xsave"
  --expect "pinned CR4 bits changed: 0x200000!?"
  --expect "ok - x86-cr4-pinning"
  --expect "reboot: machine restart"
  --allow-match "WARNING: CPU: 0 PID: [0-9]+ at .*/cr4\\.cpp:[0-9]+ .*")
