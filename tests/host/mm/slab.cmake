# Host tests of the slab allocator: its sources built with the kernel's host flags over a fake
# page source, in one program of their own. The allocator replaces the host shim's kmalloc and
# object caches here, so the link takes the first definition of each name.
set(ZANTOR_SLAB_SOURCES
  ${CMAKE_SOURCE_DIR}/mm/slub.cpp
  ${CMAKE_SOURCE_DIR}/mm/slub_bulk.cpp
  ${CMAKE_SOURCE_DIR}/mm/slub_setup.cpp
  ${CMAKE_SOURCE_DIR}/mm/slub_sheaf.cpp
  ${CMAKE_SOURCE_DIR}/mm/slab_common.cpp
  ${CMAKE_SOURCE_DIR}/mm/slab_kmalloc.cpp
  ${CMAKE_SOURCE_DIR}/mm/slab_page.cpp
  ${CMAKE_SOURCE_DIR}/mm/slab_report.cpp
  ${CMAKE_SOURCE_DIR}/mm/mempool.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/wait.cpp
)
add_library(host_slab_kobjs OBJECT ${ZANTOR_SLAB_SOURCES})
target_compile_options(host_slab_kobjs PRIVATE ${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY})
add_dependencies(host_slab_kobjs zantor_generated)

zantor_host_test(mm_slab ${CMAKE_CURRENT_LIST_DIR}/slab_test.cpp ${CMAKE_CURRENT_LIST_DIR}/slab_kmalloc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mempool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slab_page_shim.cpp $<TARGET_OBJECTS:host_slab_kobjs>)
target_include_directories(host_mm_slab PRIVATE ${CMAKE_SOURCE_DIR}/mm ${CMAKE_CURRENT_LIST_DIR})
target_link_options(host_mm_slab PRIVATE -Wl,--allow-multiple-definition)

# The kernel build of the allocator calls nothing from the compiler's runtime library (64-bit
# division, bit counts, 64-bit atomics: the pair exchanges are inline cmpxchg8b).
add_test(NAME build/slab_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/mm/(slub[a-z_]*|slab_[a-z_]*|mempool|util)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/slab_no_libcalls PROPERTIES LABELS build)
