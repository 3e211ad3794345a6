# Queued spin locks, queued reader-writer locks, their entry points and the optimistic spin
# queue: every spin lock of the kernel.
set(ZANTOR_LOCK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qspinlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qrwlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spinlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/owner_spin.cpp
)
zantor_host_sources(${ZANTOR_LOCK_SOURCES})
zantor_kernel_sources(${ZANTOR_LOCK_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/spin_fallback.cpp
)
# Start-up self-check (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/lock_selftest.cpp)
