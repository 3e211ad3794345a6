# Host tests of physical memory: the firmware map, the boot-time block allocator and the
# buddy allocator over a small fake memory.
set(ZANTOR_MM_SHIM ${CMAKE_CURRENT_LIST_DIR}/mm_shim.cpp)
zantor_host_shim_sources(${ZANTOR_MM_SHIM})
set_source_files_properties(${ZANTOR_MM_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include")

function(zantor_mm_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
    ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/tests/host/kernel ${CMAKE_SOURCE_DIR}/mm)
endfunction()

zantor_mm_test(mm_e820 ${CMAKE_CURRENT_LIST_DIR}/e820_test.cpp)
zantor_mm_test(mm_memblock ${CMAKE_CURRENT_LIST_DIR}/memblock_test.cpp)
zantor_mm_test(mm_buddy ${CMAKE_CURRENT_LIST_DIR}/buddy_test.cpp)
zantor_mm_test(mm_watermark ${CMAKE_CURRENT_LIST_DIR}/watermark_test.cpp)
zantor_mm_test(mm_zone_init ${CMAKE_CURRENT_LIST_DIR}/zone_init_test.cpp)
zantor_mm_test(mm_page_alloc ${CMAKE_CURRENT_LIST_DIR}/page_alloc_test.cpp)

# The kernel build of these objects calls nothing from the compiler's runtime library (64-bit
# division of e820 values and watermark shares, bit counts, 64-bit atomics).
add_test(NAME build/memory_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/(arch/x86/kernel/e820|mm/(memblock|vmstat|page_alloc[a-z_]*))\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/memory_no_libcalls PROPERTIES LABELS build)
