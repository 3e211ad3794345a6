# Host tests of the x86 string routines, user-memory access and machine restart.
foreach(t string_x86 uaccess_x86 reboot_chain reboot_crash)
  set(extra)
  if(t STREQUAL uaccess_x86)
    # The checked copies are kernel only (the shim fakes them for other tests): built here.
    set(extra ${CMAKE_SOURCE_DIR}/arch/x86/lib/usercopy.cpp)
  endif()
  zantor_host_test(x86_${t} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp ${extra})
  target_include_directories(host_x86_${t} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/shim)
endforeach()

# The kernel build of these objects calls nothing from the compiler's runtime library.
add_test(NAME build/x86_uaccess_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/arch/x86/(lib/(string_32|getuser|putuser|usercopy_32|usercopy)|kernel/reboot[a-z_]*)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/x86_uaccess_no_libcalls PROPERTIES LABELS build)
