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

# The kernel build of the x86 memory code calls nothing from the compiler's runtime library
# (64-bit division, bit counts, 64-bit atomics): its range arithmetic is 64-bit adds and shifts.
add_test(NAME build/x86_kmap_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>|$<JOIN:$<TARGET_OBJECTS:zantor_test_kobjs>,|>"
    "-DMATCH=/(arch/x86/mm/[a-z0-9_]+|mm/vmalloc_early)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/x86_kmap_no_libcalls PROPERTIES LABELS build)
