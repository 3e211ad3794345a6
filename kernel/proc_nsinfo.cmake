# Namespaces (bundles, PID and UTS namespaces), identity, limit and usage calls, system
# information calls; start-up cases of namespaces.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/nsproxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nsproxy_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pid_namespace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utsname.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utsname_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_uname.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_ids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_cputime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rlimit_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysinfo_units.cpp
)

zantor_kernel_sources(${CMAKE_CURRENT_LIST_DIR}/rlimit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_pgrp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_nice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_sysinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_umask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pid_namespace_zap.cpp)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/rlimit_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_ids_cases.cpp)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/nsproxy_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pid_namespace_cases.cpp)
