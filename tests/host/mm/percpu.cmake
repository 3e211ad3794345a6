# Host tests of the per-CPU allocator: maps and hints, requests, failures and the layout dump.
zantor_host_test(mm_percpu ${CMAKE_CURRENT_LIST_DIR}/percpu_test.cpp)
target_include_directories(host_mm_percpu PRIVATE ${CMAKE_SOURCE_DIR}/mm ${CMAKE_SOURCE_DIR}/tests/host/shim)
