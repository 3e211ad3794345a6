# Boot tests of physical memory: the start-up lines of the release image, the page allocator's
# start-up cases on the test image with 512 MiB, a 4 GiB machine with a Movable zone and page
# checks, and a 64 MiB machine allocated to exhaustion.
set(MM_EARLY "earlyprintk=serial,ttyS0,115200")

zantor_boot_test(memory-release ${RELEASE_IMAGE} --mem 512 --smp 2 --append "${MM_EARLY}"
  --expect "BIOS-provided physical RAM map:"
  --expect "BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable"
  --expect-prefix "last_pfn = 0x"
  --expect-match "\\[mem 0x[0-9a-f]+-0x[0-9a-f]+\\] available for PCI devices"
  --expect "mem auto-init: stack:all(zero), heap alloc:off, heap free:off"
  --expect-match "Built 1 zonelists, mobility grouping on\\.  Total pages: [0-9]+"
  --expect-match "Memory: [0-9]+K/[0-9]+K available \\([0-9]+K kernel code, [0-9]+K rwdata, [0-9]+K rodata, [0-9]+K init, [0-9]+K bss, [0-9]+K reserved, 0K cma-reserved\\)"
  --expect-match "Freeing unused kernel image \\(initmem\\) memory: [0-9]+K")

zantor_boot_test(memory-pages ${TEST_IMAGE} --mem 512 --smp 2 --append "${MM_EARLY} boottest.run=mm-pages"
  --expect "ok - mm/free-count-is-list-sum"
  --expect "ok - mm/every-order-to-failure"
  --expect "ok - mm/gfp-dma-below-16m"
  --expect "ok - mm/order0-free-to-cpu-list"
  --expect "ok - mm/alloc-pages-exact"
  --expect "ok - mm/gfp-permitted-mask"
  --expect "Selftest hash table entries: 1024 (order: 1, 8192 bytes, linear)"
  --expect "ok - mm/large-system-hash"
  --expect "boottest: end")

# 4 GiB: only the low 872 MiB are used; the top 256 MiB of them form the Movable zone; every
# free is checked and zeroed. A page freed with its mapping set is reported and kept out, and an
# order-11 request warns once.
zantor_boot_test(memory-movable-checks ${TEST_IMAGE} --mem 4G
  --append "${MM_EARLY} movablecore=256M init_on_free=1 boottest.run=mm-zones,mm-bad-page,mm-order11"
  --expect "mem auto-init: stack:all(zero), heap alloc:off, heap free:on"
  --expect "mem auto-init: clearing system memory may take some time..."
  --expect "ok - mm/zones-end-below-lowmem-limit"
  --expect "ok - mm/totalram-below-present"
  --expect "ok - mm/only-highuser-movable-in-movable"
  --expect-match "BUG: Bad page state in process .*  pfn:[0-9a-f]{5,}"
  --expect-match "page: refcount:0 mapcount:0 mapping:.* index:0x0 pfn:0x[0-9a-f]+"
  --expect "page dumped because: non-NULL mapping"
  --expect "ok - mm/bad-page-stays-out"
  --expect "ok - mm/order11-null"
  --expect "boottest: end"
  --allow-match "BUG: Bad page state in process .*"
  --allow-match "WARNING: .*page_alloc_entry.*"
  --timeout 120)

zantor_boot_test(memory-exhaust ${TEST_IMAGE} --mem 64 --smp 1 --append "${MM_EARLY} boottest.run=mm-exhaust"
  --expect-match "Built 1 zonelists, mobility grouping on\\.  Total pages: [0-9]+"
  --expect-match ".*: page allocation failure: order:0, mode:0xcc0\\(.*\\), nodemask=\\(null\\)"
  --expect "ok - mm/exhaust-ends-in-null"
  --expect "boottest: end")

# A named reservation from the command line is found by name, and its release frees it.
zantor_boot_test(memory-reserve-mem ${TEST_IMAGE} --mem 512 --append "${MM_EARLY} reserve_mem=2M:4096:trace boottest.run=mm-reserve-mem"
  --expect "ok - mm/reserve-mem-found"
  --expect "Freeing reserve_mem:trace memory: 2048K"
  --expect "ok - mm/reserve-mem-released"
  --expect "boottest: end")
