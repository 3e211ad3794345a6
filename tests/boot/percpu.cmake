# Per-CPU areas and the first chunk: the release image's set-up lines (an unknown allocator name
# falls back to embedding), and the test image with the page-by-page first chunk in 4 GiB, whose
# line follows the set-up line directly (no embedding attempt), then the per-CPU self-checks.
zantor_boot_test(percpu-embed ${RELEASE_IMAGE} --smp 2
  --append "earlyprintk=serial,ttyS0,115200 debug percpu_alloc=foo"
  --expect "percpu: unknown allocator foo specified"
  --expect "setup_percpu: NR_CPUS:8 nr_cpumask_bits:1 nr_cpu_ids:1 nr_node_ids:1"
  --then-match "percpu: Embedded [0-9]+ pages/cpu s[0-9]+ r0 d[0-9]+ u[0-9]+"
  --then-match "pcpu-alloc: s[0-9]+ r0 d[0-9]+ u[0-9]+ alloc=[0-9]+\\*4096"
  --then-match "pcpu-alloc: \\[0\\] 0 ")

zantor_boot_test(percpu-page ${TEST_IMAGE} --mem 4G
  --append "earlyprintk=serial,ttyS0,115200 debug percpu_alloc=page"
  --expect "setup_percpu: NR_CPUS:8 nr_cpumask_bits:1 nr_cpu_ids:1 nr_node_ids:1"
  --then-match "percpu: [0-9]+ 4K pages/cpu s[0-9]+ r0 d[0-9]+"
  --then-match "pcpu-alloc: s[0-9]+ r0 d[0-9]+ u[0-9]+ alloc=[0-9]+\\*4096"
  --expect "ok - percpu: fs segment"
  --expect "ok - percpu: offsets"
  --expect "ok - percpu: this_cpu through fs"
  --expect "ok - percpu: new objects read zero"
  --expect "selftests: done")
