# Sleeping locks: mutexes, reader-writer semaphores, counting and per-CPU reader-writer
# semaphores, the rcuwait slot and the line-discipline semaphore's acquisition. The optimistic
# spin queue of the lock code joins the kernel with them.
set(ZANTOR_SLEEPING_LOCK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rwsem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/semaphore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rcuwait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percpu_rwsem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldsem.cpp
)
zantor_kernel_sources(${ZANTOR_SLEEPING_LOCK_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/owner_spin.cpp)
# Start-up cases (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/locks_cases.cpp)
# Benchmarks (bench image only).
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/bench_locks.cpp)
