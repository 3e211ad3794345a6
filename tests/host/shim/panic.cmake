# Host stand-ins of the panic path's platform (restart, delays, the trap-address check) and of
# the log services it calls.
set(ZANTOR_PANIC_SHIM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/panic_shim.cpp)
set_source_files_properties(${ZANTOR_PANIC_SHIM_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTIES
  COMPILE_DEFINITIONS ZANTOR_HOST=1
  INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include;${CMAKE_BINARY_DIR}/include")
zantor_host_shim_sources(${ZANTOR_PANIC_SHIM_SOURCES})
