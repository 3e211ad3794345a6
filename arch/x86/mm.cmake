zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/mm/init_32.cpp
)
zantor_test_image_sources(
  ${CMAKE_CURRENT_LIST_DIR}/mm/init_32_selftest.cpp
)
