# Core library: counts, lock-free primitives, arithmetic, bitmaps, CPU masks, trees and lists.
set(ZANTOR_CORE_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hweight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_bit.cpp
)
zantor_kernel_sources(${ZANTOR_CORE_LIB_SOURCES})
zantor_host_sources(${ZANTOR_CORE_LIB_SOURCES})

# Interim services until their owners replace them (kernel image only: the host shim supplies
# its own over threads).
zantor_kernel_sources(
  ${CMAKE_SOURCE_DIR}/kernel/cpu_interim.cpp
  ${CMAKE_SOURCE_DIR}/kernel/locking/spinlock_interim.cpp
  ${CMAKE_SOURCE_DIR}/kernel/random_interim.cpp
)
