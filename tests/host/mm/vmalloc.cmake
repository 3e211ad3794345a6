# Host tests of the kernel virtual area allocator: its area and vm_map_ram block sources built
# with the kernel's host flags; page-table writes are recorded by the test's own stand-ins.
set(ZANTOR_VMALLOC_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/mm/vmalloc_area.cpp
  ${CMAKE_SOURCE_DIR}/mm/vmalloc_ram.cpp
  ${CMAKE_SOURCE_DIR}/mm/vmalloc_info.cpp
  ${CMAKE_SOURCE_DIR}/mm/shrinker_interim.cpp
)
add_library(host_vmalloc_kobjs OBJECT ${ZANTOR_VMALLOC_TEST_SOURCES})
target_compile_options(host_vmalloc_kobjs PRIVATE ${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY})
add_dependencies(host_vmalloc_kobjs zantor_generated)

# Programs that build the general allocator get a vmalloc that always fails.
set(ZANTOR_VMALLOC_SHIM ${CMAKE_CURRENT_LIST_DIR}/vmalloc_shim.cpp)
zantor_host_shim_sources(${ZANTOR_VMALLOC_SHIM})
set_source_files_properties(${ZANTOR_VMALLOC_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include")

zantor_host_test(mm_vmalloc ${CMAKE_CURRENT_LIST_DIR}/vmalloc_test.cpp $<TARGET_OBJECTS:host_vmalloc_kobjs>)
target_include_directories(host_mm_vmalloc PRIVATE ${CMAKE_SOURCE_DIR}/mm ${CMAKE_SOURCE_DIR}/arch/x86/include
  ${CMAKE_SOURCE_DIR}/tests/host/shim)

# The kernel build of these files calls nothing from the compiler's runtime library.
add_test(NAME build/vmalloc_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/mm/(vmalloc[a-z_]*|percpu_vm)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/vmalloc_no_libcalls PROPERTIES LABELS build)

# The firmware memory map's heap copies at the end of start-up.
zantor_host_test(mm_e820_reallocate ${CMAKE_CURRENT_LIST_DIR}/e820_reallocate_test.cpp)
target_include_directories(host_mm_e820_reallocate PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/host)
