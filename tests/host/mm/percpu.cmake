# Host tests of the per-CPU allocator: maps and hints, requests, failures and the layout dump.
zantor_host_test(mm_percpu ${CMAKE_CURRENT_LIST_DIR}/percpu_test.cpp)
target_include_directories(host_mm_percpu PRIVATE ${CMAKE_SOURCE_DIR}/mm ${CMAKE_SOURCE_DIR}/tests/host/shim)

# The kernel build of the per-CPU code calls nothing from the compiler's runtime library.
add_test(NAME build/percpu_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/(mm/percpu[a-z_]*|arch/x86/kernel/setup_percpu)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/percpu_no_libcalls PROPERTIES LABELS build)
