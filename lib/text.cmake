# Text library: strings, character classes, parsers, sorting, string helpers, hex dumps, error
# names; and the interim services (warnings, allocation, user copies) until their owners land.
set(ZANTOR_TEXT_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ctype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
)

zantor_kernel_sources(${ZANTOR_TEXT_LIB_SOURCES}
  ${CMAKE_SOURCE_DIR}/kernel/panic_interim.cpp
  ${CMAKE_SOURCE_DIR}/mm/slab_interim.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/lib/usercopy_interim.cpp
)
zantor_host_sources(${ZANTOR_TEXT_LIB_SOURCES})
