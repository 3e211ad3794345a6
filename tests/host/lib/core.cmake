# Host tests of the core library (threads where a part is concurrent).
function(zantor_core_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
  target_compile_definitions(host_${name} PRIVATE ZANTOR_HOST=1 ZANTOR_HOST_TEST=1)
endfunction()

zantor_core_test(core_bitmap ${CMAKE_CURRENT_LIST_DIR}/core/bitmap_test.cpp)
zantor_core_test(core_refs ${CMAKE_CURRENT_LIST_DIR}/core/refs_test.cpp)
zantor_core_test(core_lockless ${CMAKE_CURRENT_LIST_DIR}/core/lockless_test.cpp)
zantor_core_test(core_cpumask ${CMAKE_CURRENT_LIST_DIR}/core/cpumask_test.cpp)
zantor_core_test(core_math ${CMAKE_CURRENT_LIST_DIR}/core/math_test.cpp)
zantor_core_test(core_trees ${CMAKE_CURRENT_LIST_DIR}/core/trees_test.cpp)
zantor_core_test(core_ranges ${CMAKE_CURRENT_LIST_DIR}/core/ranges_test.cpp)
