# Kernel virtual areas: the area allocator and vm_map_ram blocks (also built for host tests),
# the page-table walkers, vmalloc/vmap, the views, and the per-CPU chunk backing.
set(ZANTOR_VMALLOC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vmalloc_area.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vmalloc_ram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vmalloc_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shrinker_interim.cpp
)
zantor_kernel_sources(${ZANTOR_VMALLOC_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/vmalloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vmalloc_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percpu_vm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vmalloc_seq_file.cpp)
# Start-up cases (test image only): "vmalloc" and "vmalloc-reports".
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/vmalloc_selftest.cpp)
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/vmalloc_bench.cpp)
