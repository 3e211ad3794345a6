# Host tests of namespaces and the information calls: limit conversions and the first task's
# table, the uname layouts and the old release numbering, sysinfo's unit folding, the 16-bit id
# conversions, and sethostname/setdomainname over a fake current task. The sources get a
# library of their own so that only this program links them against its fakes.
set(ZANTOR_NSINFO_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/kernel/rlimit_table.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sysinfo_units.cpp
  ${CMAKE_SOURCE_DIR}/kernel/utsname_format.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sys_uname.cpp
)
add_library(zantor_nsinfo_host STATIC ${ZANTOR_NSINFO_HOST_SOURCES})
target_compile_options(zantor_nsinfo_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_nsinfo_host zantor_generated)
target_link_libraries(zantor_nsinfo_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(proc_nsinfo
  ${CMAKE_CURRENT_LIST_DIR}/proc_nsinfo/nsinfo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_nsinfo/nsinfo_fakes.cpp)
target_include_directories(host_proc_nsinfo PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/shim
  ${CMAKE_SOURCE_DIR}/kernel)
target_link_libraries(host_proc_nsinfo PRIVATE zantor_nsinfo_host)
