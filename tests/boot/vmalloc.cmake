# Kernel virtual areas at start-up: vmalloc, vmap, vm_map_ram, ioremap on the real reservation
# and per-CPU chunks beyond the first, then the misuse reports with their expected warnings.
set(VMALLOC_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(vmalloc-cases ${TEST_IMAGE} --append "${VMALLOC_EARLY} boottest.run=vmalloc,kmap-ioremap"
  --expect "ok - vmalloc/vzalloc-guard"
  --expect "ok - vmalloc/page-array"
  --expect "ok - vmalloc/pgd-copy"
  --expect "ok - vmalloc/lazy-limit"
  --expect "ok - vmalloc/exhaust"
  --expect "ok - vmalloc/vrealloc"
  --expect "ok - vmalloc/vmallocinfo"
  --expect "ok - vmalloc/vfree-deferred"
  --expect "ok - vmap/pages"
  --expect "ok - vmap/map-ram"
  --expect "ok - vmalloc/ioremap"
  --expect "ok - percpu/chunks"
  --expect "ok - kmap-ioremap"
  --expect "boottest: end")

zantor_boot_test(vmalloc-reports ${TEST_IMAGE} --append "${VMALLOC_EARLY} boottest.run=vmalloc-reports"
  --expect-match ".*: vmalloc error: size 4026531840, exceeds total pages, mode:0xcc0\\(GFP_KERNEL\\), nodemask=.*"
  --expect-match "Trying to vfree\\(\\) bad address \\(.*\\)"
  --expect-match "Trying to vfree\\(\\) nonexistent vm area \\(.*\\)"
  --expect-match "Trying to vfree\\(\\) nonexistent vm area \\(.*\\)"
  --expect-match "ioremap request .*,.*. doesn't match vm_area .*, .*."
  --expect-match "vm_area at addr .* is not marked as VM_IOREMAP"
  --expect "ok - vmalloc-reports"
  --expect "boottest: end"
  --allow-match "WARNING: .*"
  --allow-match ".*\\[ cut here \\].*")
