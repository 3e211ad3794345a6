# Namespaces: the initial node name from "hostname="; a UTS namespace made by unshare or clone
# keeps its own host name; namespaces are found by id until released; unbuilt kinds, setns and
# unshare's bad flags are refused; a new PID namespace numbers its first record 1 inside and
# another number outside (also for a child made with CLONE_NEW_PID_NS, after a refused first
# creation); 32 levels nest and the 33rd is refused. With the creation core in the image: the
# limit rules, priorities and the id calls on the running task, and the id setters in a child.
set(NSINFO_CASES proc/ns-uts-unshare proc/ns-ids proc/ns-refusals proc/ns-pid-numbering
  proc/ns-pid-nesting proc/ns-pid-first-task proc/ns-uts-clone proc/ns-unshare-flags
  proc/ns-hostname-option)
get_property(nsinfo_ksrc GLOBAL PROPERTY ZANTOR_KERNEL_SOURCES)
if(nsinfo_ksrc MATCHES "/kernel/fork_fs\\.cpp")
  list(APPEND NSINFO_CASES proc/ns-limits proc/ns-priority proc/ns-ids-calls proc/ns-setid)
endif()
list(JOIN NSINFO_CASES "," nsinfo_run)
set(nsinfo_expect)
foreach(c ${NSINFO_CASES})
  list(APPEND nsinfo_expect --expect "ok - ${c}")
endforeach()
zantor_boot_test(proc-ns ${TEST_IMAGE} --smp 2
  --append "${EARLY_CMDLINE} hostname=ns-boot-host boottest.run=${nsinfo_run}"
  ${nsinfo_expect}
  --expect "boottest: end")
