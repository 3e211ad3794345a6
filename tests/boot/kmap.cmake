# Kernel mappings (test image): ioremap of QEMU's HPET, a new kernel directory entry reaching a
# copied directory, a fixed-map slot round trip, the boot CPU's entry area at its fixed address;
# and with 4 GiB, a RAM disk that QEMU places above the direct map is moved below it and reads
# back byte for byte through its virtual start.
set(KMAP_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(kmap-mappings ${TEST_IMAGE}
  --append "${KMAP_EARLY} boottest.run=kmap-ioremap,kmap-pgd-copy,kmap-fixmap,kmap-entry-area"
  --expect "ok - kmap-ioremap"
  --expect "ok - kmap-pgd-copy"
  --expect "ok - kmap-fixmap"
  --expect "ok - kmap-entry-area"
  --expect "boottest: end")

# 300,000 bytes: a 16-byte head, then (i * 7 + 3) mod 256; the move crosses several start-up
# windows of 256 KiB.
set(KMAP_RAMDISK ${CMAKE_CURRENT_BINARY_DIR}/kmap-ramdisk.bin)
execute_process(COMMAND python3 -c
  "open('${KMAP_RAMDISK}','wb').write(b'Zantor RAM disk!'+bytes((i*7+3)&255 for i in range(300000-16)))")
zantor_boot_test(kmap-ramdisk-high ${TEST_IMAGE} --mem 4G --initrd ${KMAP_RAMDISK}
  --append "${KMAP_EARLY} boottest.run=kmap-ramdisk"
  --expect-match "RAMDISK: moved from \\[mem 0x[0-9a-f]+-0x[0-9a-f]+\\] to \\[mem 0x[0-9a-f]+-0x[0-9a-f]+\\]"
  --expect "kmap: RAM disk 300000 bytes, head 5a616e746f722052414d206469736b21, sum 0x0247a002"
  --expect "ok - kmap-ramdisk"
  --expect "boottest: end")

# A RAM disk the boot loader places over device memory (patched into the image's header) is
# dropped with one line instead of being read through a hole in the direct map.
zantor_boot_test(kmap-ramdisk-not-ram ${TEST_IMAGE} --patch 0x218=0xFED00000 --patch 0x21C=0x1000
  --append "${KMAP_EARLY} boottest.run=kmap-ramdisk"
  --expect "RAMDISK: [mem 0xfed00000-0xfed00fff] is not RAM: dropped"
  --expect "kmap: no RAM disk"
  --expect "ok - kmap-ramdisk"
  --expect "boottest: end")
