# Host tests of the kernel mappings: cache-mode tables, user protections, the mmap layout, entry
# area entries, and ioremap's refusals over a fake memory map; the TLB primitives are recorded.
set(ZANTOR_X86_KMAP_SHIM ${CMAKE_CURRENT_LIST_DIR}/kmap_shim.cpp)
zantor_host_shim_sources(${ZANTOR_X86_KMAP_SHIM})
set_source_files_properties(${ZANTOR_X86_KMAP_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include")

zantor_host_test(x86_kmap ${CMAKE_CURRENT_LIST_DIR}/kmap_test.cpp)
target_include_directories(host_x86_kmap PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/arch/x86/mm ${CMAKE_SOURCE_DIR}/tests/host/shim
  ${CMAKE_CURRENT_LIST_DIR})
