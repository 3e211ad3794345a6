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

# The calls that walk or lock the task tree, count tasks or read the fs record join the image
# with the creation core (listed with kernel/fork_fs.cpp); the clean-up of a PID namespace
# whose init exits joins with exit (which calls it). Fragments of those areas may be included
# after this one, hence the check at the end of the kernel directory.
function(zantor_nsinfo_sources_wire)
  get_property(ksrc GLOBAL PROPERTY ZANTOR_KERNEL_SOURCES)
  if(ksrc MATCHES "/kernel/fork_fs\\.cpp")
    zantor_kernel_sources(${CMAKE_SOURCE_DIR}/kernel/rlimit.cpp
      ${CMAKE_SOURCE_DIR}/kernel/sys_pgrp.cpp
      ${CMAKE_SOURCE_DIR}/kernel/sys_nice.cpp
      ${CMAKE_SOURCE_DIR}/kernel/sys_sysinfo.cpp
      ${CMAKE_SOURCE_DIR}/kernel/sys_umask.cpp)
    zantor_test_image_sources(${CMAKE_SOURCE_DIR}/kernel/rlimit_cases.cpp
      ${CMAKE_SOURCE_DIR}/kernel/sys_ids_cases.cpp)
  endif()
  if(ksrc MATCHES "/kernel/exit\\.cpp")
    zantor_kernel_sources(${CMAKE_SOURCE_DIR}/kernel/pid_namespace_zap.cpp)
  endif()
endfunction()
cmake_language(DEFER CALL zantor_nsinfo_sources_wire)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/nsproxy_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pid_namespace_cases.cpp)
