# Queued spin locks, queued reader-writer locks, their entry points and the optimistic spin
# queue. Host-built only for now: the kernel still runs on the interim locks.
set(ZANTOR_LOCK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qspinlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qrwlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spinlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/owner_spin.cpp
)
zantor_host_sources(${ZANTOR_LOCK_SOURCES})
