# Host tests of the text library.
zantor_host_test(text_string ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp)
zantor_host_test_kernel_headers(text_string)
