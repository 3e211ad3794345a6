# Host tests of credentials: id-map lookup, the credential order, group membership, the
# capability rules, and capget/capset over a fake current task. The credential sources get a
# library of their own so that only this program links them against its fakes.
set(ZANTOR_CRED_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/kernel/cred.cpp
  ${CMAKE_SOURCE_DIR}/kernel/capability.cpp
  ${CMAKE_SOURCE_DIR}/kernel/groups.cpp
  ${CMAKE_SOURCE_DIR}/kernel/user.cpp
  ${CMAKE_SOURCE_DIR}/kernel/ucount.cpp
  ${CMAKE_SOURCE_DIR}/kernel/user_namespace.cpp
  ${CMAKE_SOURCE_DIR}/kernel/user_namespace_map.cpp
  ${CMAKE_SOURCE_DIR}/security/commoncap.cpp
  ${CMAKE_SOURCE_DIR}/security/hooks.cpp
)
add_library(zantor_cred_host STATIC ${ZANTOR_CRED_HOST_SOURCES})
target_compile_options(zantor_cred_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_cred_host zantor_generated)
target_link_libraries(zantor_cred_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(proc_cred
  ${CMAKE_CURRENT_LIST_DIR}/proc_cred/cred_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_cred/cred_fakes.cpp)
target_include_directories(host_proc_cred PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/shim)
target_link_libraries(host_proc_cred PRIVATE zantor_cred_host)
