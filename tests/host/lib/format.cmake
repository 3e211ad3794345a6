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

# The kernel build of the formatter's objects calls nothing from the compiler's runtime library
# (64-bit division, bit counting, 64-bit atomics), which the kernel does not link.
add_test(NAME build/format_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>|$<JOIN:$<TARGET_OBJECTS:zantor_test_kobjs>,|>"
    "-DMATCH=/(lib/(vsprintf|vsprintf_pointer|vsprintf_net|vsprintf_interim|pointer_hash|siphash|seq_buf|kasprintf|selftest_format)|kernel/printk/kptr_restrict)\\.cpp\\.o$"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_libcalls.cmake)
set_tests_properties(build/format_no_libcalls PROPERTIES LABELS build)
