# Host tests of warnings, the bug table, taint and panic. Each file is its own process: the
# taint mask only grows.
foreach(t taint bug panic)
  zantor_host_test(panic_${t} ${CMAKE_CURRENT_LIST_DIR}/panic_${t}_test.cpp)
  zantor_host_test_kernel_headers(panic_${t})
endforeach()
