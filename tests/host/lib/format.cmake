# Host tests of the formatter: the printing core, the pointer extensions, pointer hashing,
# sequence buffers, SipHash and allocated-string formatting.
function(zantor_format_test name)
  zantor_host_test(${name} ${ARGN})
  zantor_host_test_kernel_headers(${name})
  # The internal header of the formatter, for the start-up controls of pointer hashing.
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/tests/host/shim)
endfunction()

zantor_format_test(format_vsprintf ${CMAKE_CURRENT_LIST_DIR}/format/vsprintf_test.cpp)
zantor_format_test(format_pointer ${CMAKE_CURRENT_LIST_DIR}/format/pointer_test.cpp)
zantor_format_test(format_pointer_hash ${CMAKE_CURRENT_LIST_DIR}/format/pointer_hash_test.cpp)
zantor_format_test(format_seq_buf ${CMAKE_CURRENT_LIST_DIR}/format/seq_buf_test.cpp)
zantor_format_test(format_siphash ${CMAKE_CURRENT_LIST_DIR}/format/siphash_test.cpp)
zantor_format_test(format_kasprintf ${CMAKE_CURRENT_LIST_DIR}/format/kasprintf_test.cpp)
