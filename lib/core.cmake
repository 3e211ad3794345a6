# Core library: counts, lock-free primitives, arithmetic, bitmaps, CPU masks, trees and lists.
set(ZANTOR_CORE_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hweight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_bit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap_str.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refcount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rcuref.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lockref.cpp
  ${CMAKE_CURRENT_LIST_DIR}/llist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lwq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errseq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/static_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/once.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dec_and_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpumask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group_cpus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/div64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/int_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reciprocal_div.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rational.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win_minmax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rbtree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interval_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timerqueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/union_find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/range_list.cpp
)
zantor_kernel_sources(${ZANTOR_CORE_LIB_SOURCES})
zantor_host_sources(${ZANTOR_CORE_LIB_SOURCES})

# Interim services until their owners replace them (kernel image only: the host shim supplies
# its own over threads).
zantor_kernel_sources(
  ${CMAKE_SOURCE_DIR}/kernel/cpu_interim.cpp
  ${CMAKE_SOURCE_DIR}/kernel/cpuhp_masks.cpp
  ${CMAKE_SOURCE_DIR}/kernel/random_interim.cpp
)
zantor_host_sources(${CMAKE_SOURCE_DIR}/kernel/cpuhp_masks.cpp)

# Start-up self-check (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/selftest_core.cpp)

# Benchmarks (bench image only).
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/bench_core.cpp)
