# The per-CPU allocator: chunk maps and hints, chunk records, the first-chunk layout (host-tested),
# and the start-up of the first chunk (kernel only).
set(ZANTOR_PERCPU_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/percpu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percpu_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percpu_balance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percpu_chunk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percpu_layout.cpp
)
zantor_kernel_sources(${ZANTOR_PERCPU_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/percpu_first_chunk.cpp)
zantor_host_sources(${ZANTOR_PERCPU_SOURCES})
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/percpu_bench.cpp)
