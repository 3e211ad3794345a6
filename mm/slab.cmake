# The slab allocator: object caches, kmalloc, sheaves, bulk paths and memory pools.
set(ZANTOR_SLAB_KERNEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/slub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slub_bulk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slub_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slub_sheaf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slab_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slab_kmalloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slab_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slab_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slab_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mempool.cpp
)
zantor_kernel_sources(${ZANTOR_SLAB_KERNEL_SOURCES})
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/slab_selftest.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/slab_bench.cpp)
