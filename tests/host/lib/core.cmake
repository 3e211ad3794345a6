# Host tests of the core library (threads where a part is concurrent).
function(zantor_core_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
endfunction()

zantor_core_test(core_bitmap ${CMAKE_CURRENT_LIST_DIR}/core/bitmap_test.cpp)
zantor_core_test(core_refs ${CMAKE_CURRENT_LIST_DIR}/core/refs_test.cpp)
zantor_core_test(core_lockless ${CMAKE_CURRENT_LIST_DIR}/core/lockless_test.cpp)
zantor_core_test(core_cpumask ${CMAKE_CURRENT_LIST_DIR}/core/cpumask_test.cpp)
zantor_core_test(core_math ${CMAKE_CURRENT_LIST_DIR}/core/math_test.cpp)
zantor_core_test(core_trees ${CMAKE_CURRENT_LIST_DIR}/core/trees_test.cpp)
zantor_core_test(core_ranges ${CMAKE_CURRENT_LIST_DIR}/core/ranges_test.cpp)
zantor_core_test(core_bitmap_str ${CMAKE_CURRENT_LIST_DIR}/core/bitmap_str_test.cpp)

# The kernel build of the core library's objects calls nothing from the compiler's runtime
# library (64-bit division, bit counts, 64-bit atomics).
add_test(NAME build/core_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>|$<JOIN:$<TARGET_OBJECTS:zantor_test_kobjs>,|>"
    "-DMATCH=/(lib/(hweight|find_bit|bitmap|bitmap_str|refcount|rcuref|lockref|llist|lwq|errseq|static_key|once|dec_and_lock|cpumask|group_cpus|div64|math|int_log|reciprocal_div|rational|win_minmax|rbtree|interval_tree|timerqueue|plist|union_find|range|range_list|selftest_core)|kernel/(cpu_interim|random_interim))\\.cpp\\.o$"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_libcalls.cmake)
set_tests_properties(build/core_no_libcalls PROPERTIES LABELS build)
