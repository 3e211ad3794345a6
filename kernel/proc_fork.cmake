# Process creation: clone3's argument checks, the creation core and its front ends, address-space
# references, the fs record, unsharing; the start-up cases of creation.
set(ZANTOR_FORK_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fork_args.cpp
)
zantor_kernel_sources(${ZANTOR_FORK_PURE_SOURCES})
zantor_host_sources(${ZANTOR_FORK_PURE_SOURCES})
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/fork_mm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fork_fs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unshare.cpp
)
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/fork_cases.cpp)
