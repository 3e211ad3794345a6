# Host tests of the text library.
foreach(t string kstrtox scanf cmdline sort hexdump errname string_helpers)
  zantor_host_test(text_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
  zantor_host_test_kernel_headers(text_${t})
endforeach()
