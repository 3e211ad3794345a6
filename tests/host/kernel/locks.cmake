# Host tests of the lock algorithms: threads act as CPUs over the per-CPU node arrays.
zantor_host_test(locks
  ${CMAKE_CURRENT_LIST_DIR}/locks/lock_fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/qspinlock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/qrwlock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/owner_spin_test.cpp)
target_include_directories(host_locks PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/kernel/locking
  ${CMAKE_CURRENT_LIST_DIR}/locks)
