# The slab allocator at start-up: its start-up line (release image), the test image's cases
# with init-on-alloc, and the misuse reports with their expected warnings.
set(SLAB_EARLY "earlyprintk=serial,ttyS0,115200")
zantor_boot_test(slab-startup ${RELEASE_IMAGE} --append "${SLAB_EARLY}"
  --expect-match "SLUB: HWalign=(32|64), Order=0-3, MinObjects=0, CPUs=[0-9]+, Nodes=1"
  --expect-prefix "Memory: ")

zantor_boot_test(slab-cases ${TEST_IMAGE} --append "${SLAB_EARLY} init_on_alloc=1 boottest.run=slab"
  --expect "ok - slab/churn"
  --expect "ok - slab/fast-path"
  --expect "ok - slab/kmalloc"
  --expect "ok - slab/sheaves"
  --expect "ok - slab/bulk"
  --expect "ok - slab/mempool"
  --expect "boottest: end")

zantor_boot_test(slab-reports ${TEST_IMAGE} --append "${SLAB_EARLY} boottest.run=slab-reports"
  --expect "__kmem_cache_create_args(slab-bad-flags) failed with error -22"
  --expect-match "BUG slab-busy \\(.*\\): Objects remaining on __kmem_cache_shutdown\\(\\)"
  --expect-match "Object 0x.* @offset=[0-9]+"
  --expect-match "Slab 0x.* objects=[0-9]+ used=1 fp=0x.* flags=.*"
  --expect-match "kmem_cache_destroy slab-busy: Slab cache still has objects when called from .*"
  --expect "Unexpected gfp: 0x2 (__GFP_HIGHMEM). Fixing up to gfp: 0xcc0 (GFP_KERNEL). Fix your code!"
  --expect-match ".*page dumped because: Not a kmalloc allocation"
  --expect "ok - slab-reports"
  --expect "boottest: end"
  --allow-match "BUG slab-busy .*"
  --allow-match "WARNING: .*"
  --allow-match ".*\\[ cut here \\].*")
