# Namespaces: a UTS namespace made by unshare keeps its own host name, namespaces are found by
# id until released, unbuilt kinds and setns are refused.
zantor_boot_test(proc-ns ${TEST_IMAGE} --smp 2
  --append "${EARLY_CMDLINE} boottest.run=proc/ns-uts-unshare,proc/ns-ids,proc/ns-refusals"
  --expect "ok - proc/ns-uts-unshare"
  --expect "ok - proc/ns-ids"
  --expect "ok - proc/ns-refusals"
  --expect "boottest: end")
