# Host tests of the text library.
foreach(t string kstrtox scanf cmdline sort list hexdump errname string_helpers services)
  zantor_host_test(text_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
  zantor_host_test_kernel_headers(text_${t})
endforeach()

# The kernel build of the text library's objects calls nothing from the compiler's runtime
# library (the objects are built by the kernel targets, which the test depends on).
add_test(NAME build/text_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>|$<JOIN:$<TARGET_OBJECTS:zantor_test_kobjs>,|>"
    "-DMATCH=/(lib/(bsearch|cmdline|ctype|errname|hexdump|kstrtox|list_sort|sort|string|string_helpers|vsscanf|selftest_text)|kernel/panic_interim|mm/slab_interim|arch/x86/lib/usercopy_interim)\\.cpp\\.o$"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_libcalls.cmake)
set_tests_properties(build/text_no_libcalls PROPERTIES LABELS build)
