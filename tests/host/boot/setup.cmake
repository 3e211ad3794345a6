# Host tests of the real-mode setup's pure rules: command-line scanning, early serial options,
# E801 sizes and the decompression-window check. The rules are header-only in boot/setup.
zantor_host_test(boot_setup
  ${CMAKE_CURRENT_LIST_DIR}/setup_cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_serial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_memory.cpp)
target_include_directories(host_boot_setup PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/boot/setup)
