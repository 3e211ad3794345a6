# The formatter: vsnprintf and its entry points, the %p extensions, pointer hashing, SipHash,
# sequence buffers and allocated-string formatting.
set(ZANTOR_FORMAT_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf_pointer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf_net.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pointer_hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/siphash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seq_buf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kasprintf.cpp
  ${CMAKE_SOURCE_DIR}/kernel/printk/kptr_restrict.cpp
)
zantor_kernel_sources(${ZANTOR_FORMAT_LIB_SOURCES}
  # Until the owners of symbols, credentials, time, files, devices and flag tables land.
  ${CMAKE_CURRENT_LIST_DIR}/vsprintf_interim.cpp
)
zantor_host_sources(${ZANTOR_FORMAT_LIB_SOURCES})
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/selftest_format.cpp)
