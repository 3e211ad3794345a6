# Text library: strings, character classes, parsers, sorting, string helpers, hex dumps, error
# names; and the interim services (warnings, allocation) until their owners land.
set(ZANTOR_TEXT_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bsearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errname.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hexdump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstrtox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vsscanf.cpp
  ${CMAKE_SOURCE_DIR}/mm/util.cpp
)

zantor_kernel_sources(${ZANTOR_TEXT_LIB_SOURCES}
  ${CMAKE_SOURCE_DIR}/kernel/panic_interim.cpp
)
# Written against the process, file and device services: host-tested with fakes, linked into
# the kernel once those services exist.
zantor_host_sources(${ZANTOR_TEXT_LIB_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/string_helpers_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_generic.cpp)

# Start-up self-check of the freestanding build (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/selftest_text.cpp)
