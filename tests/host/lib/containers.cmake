# Host tests of the containers: invariant checkers and oracles, table rows for exact behaviours.
function(zantor_containers_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/host/shim
    ${CMAKE_SOURCE_DIR}/lib)
endfunction()

zantor_containers_test(containers_maple
  ${CMAKE_CURRENT_LIST_DIR}/containers/maple_tree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/containers/maple_check.cpp)

zantor_containers_test(containers_xarray
  ${CMAKE_CURRENT_LIST_DIR}/containers/xarray_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/containers/xarray_check.cpp)

zantor_containers_test(containers_ida
  ${CMAKE_CURRENT_LIST_DIR}/containers/ida_test.cpp)

zantor_containers_test(containers_idr
  ${CMAKE_CURRENT_LIST_DIR}/containers/idr_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/containers/xarray_check.cpp)
