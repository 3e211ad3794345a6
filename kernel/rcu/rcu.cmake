# Tree RCU: the segmented callback list, grace periods, callbacks and readers, expedited grace
# periods, start-up and the update-side services.
set(ZANTOR_RCU_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/segcblist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocked.cpp
)
zantor_kernel_sources(${ZANTOR_RCU_PURE_SOURCES})
set(ZANTOR_RCU_TREE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_gp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_exp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_init.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp
)
zantor_kernel_sources(${ZANTOR_RCU_TREE_SOURCES})
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/tree_cases.cpp ${CMAKE_CURRENT_LIST_DIR}/ctx_cases.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/bench_rcu.cpp)
