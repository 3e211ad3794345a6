# Host tests of Tree RCU's pure parts: the segmented callback list, sequence numbers and the
# blocked-reader list order, the geometry and the forcing-wait parameters.
set(ZANTOR_RCU_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/kernel/rcu/segcblist.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/blocked.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tree_geometry.cpp
)
add_library(zantor_rcu_host STATIC ${ZANTOR_RCU_HOST_SOURCES})
target_compile_options(zantor_rcu_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_rcu_host zantor_generated)
target_link_libraries(zantor_rcu_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(rcu
  ${CMAKE_CURRENT_LIST_DIR}/rcu/segcblist_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rcu/seq_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rcu/blocked_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rcu/geometry_test.cpp)
target_link_libraries(host_rcu PRIVATE zantor_rcu_host)
target_include_directories(host_rcu PRIVATE ${CMAKE_SOURCE_DIR}/kernel/rcu)
