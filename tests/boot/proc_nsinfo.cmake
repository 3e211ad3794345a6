# Namespaces: a UTS namespace made by unshare keeps its own host name, namespaces are found by
# id until released, unbuilt kinds and setns are refused; a new PID namespace numbers its first
# record 1 inside and another number outside; 32 levels nest and the 33rd is refused.
zantor_boot_test(proc-ns ${TEST_IMAGE} --smp 2
  --append "${EARLY_CMDLINE} boottest.run=proc/ns-uts-unshare,proc/ns-ids,proc/ns-refusals,proc/ns-pid-numbering,proc/ns-pid-nesting"
  --expect "ok - proc/ns-uts-unshare"
  --expect "ok - proc/ns-ids"
  --expect "ok - proc/ns-refusals"
  --expect "ok - proc/ns-pid-numbering"
  --expect "ok - proc/ns-pid-nesting"
  --expect "boottest: end")
