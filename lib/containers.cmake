# Containers: maple tree (and, as they land, XArray, radix tree, ID maps and allocators).
set(ZANTOR_CONTAINERS_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_alloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_destroy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_gap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_rebuild.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_trace_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/maple_tree_walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xarray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xarray_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/radix-tree.cpp
)
zantor_kernel_sources(${ZANTOR_CONTAINERS_LIB_SOURCES})
zantor_host_sources(${ZANTOR_CONTAINERS_LIB_SOURCES} ${CMAKE_SOURCE_DIR}/kernel/cpuhp_interim.cpp)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/selftest_containers.cpp)
