# Host fakes of the formatter's neighbours: credentials, symbols, entries, devices, clocks,
# firmware nodes, flag tables, time, the random generator's readiness, paths, sequence files.
set(ZANTOR_FORMAT_SHIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/format_shim.cpp
)
zantor_host_shim_sources(${ZANTOR_FORMAT_SHIM_SOURCES})
set_source_files_properties(${ZANTOR_FORMAT_SHIM_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include")
