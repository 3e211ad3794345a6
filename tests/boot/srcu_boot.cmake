# SRCU and deferred-freeing boots: the start-up lines and the srcu cases (the busy domain's
# clean-up warns by design, so its case runs only here), then a non-default retry check delay
# and an over-long page-cache refill delay.
set(SRCU_CASE_LINES
  --expect "ok - srcu/other-domain"
  --expect "ok - srcu/flip-phase"
  --expect "ok - srcu/barrier"
  --expect "ok - srcu/null-callback"
  --expect "ok - srcu/cleanup"
  --expect "ok - srcu/rcu-sync"
  --expect "ok - srcu/kfree-rcu-blocks"
  --expect "ok - srcu/kfree-rcu-vmalloc"
  --expect "ok - srcu/kfree-rcu-headless"
  --expect "ok - srcu/cleanup-busy"
  --allow-match "WARNING: CPU: 0 PID: [0-9]+ at .*/kernel/rcu/srcutree\\.cpp:[0-9]+ .*"
  --expect "boottest: end")

zantor_boot_test(srcu-default ${TEST_IMAGE} --append "earlyprintk=serial,ttyS0,115200 boottest.run=srcu,srcu-leak"
  --expect "rcu: Hierarchical SRCU implementation."
  --expect "rcu: \tMax phase no-delay instances is 400."
  --expect "rcu: srcu_init: Setting srcu_struct sizes based on contention."
  ${SRCU_CASE_LINES})

zantor_boot_test(srcu-options ${TEST_IMAGE}
  --append "earlyprintk=serial,ttyS0,115200 srcutree.srcu_retry_check_delay=10 slab_common.rcu_delay_page_cache_fill_msec=200000 boottest.run=srcu,srcu-leak"
  --expect "Adjusting rcutree.rcu_delay_page_cache_fill_msec to 100000 ms."
  --expect "rcu: \tNon-default retry check delay of 10 us."
  ${SRCU_CASE_LINES})
