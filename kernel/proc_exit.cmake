# Process exit and waiting for children.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/wait_status.cpp
)
zantor_host_sources(${CMAKE_CURRENT_LIST_DIR}/wait_status.cpp)
