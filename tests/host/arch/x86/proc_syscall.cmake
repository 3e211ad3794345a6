# System-call dispatch: the switch and the table (host-built kernel sources) against wrappers
# of the test's own; the argument conversion of the wrapper template; the layout of the frame.
zantor_host_test(proc_syscall_dispatch ${CMAKE_CURRENT_LIST_DIR}/proc_syscall/dispatch_test.cpp)
target_include_directories(host_proc_syscall_dispatch PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/arch/x86/entry)

zantor_host_test(proc_syscall_context_tracking
  ${CMAKE_CURRENT_LIST_DIR}/proc_syscall/context_tracking_test.cpp)

# The kernel's dispatch switch takes no indirect branch (no jump table, no call through memory).
add_test(NAME build/syscall_dispatch_no_indirect
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/arch/x86/entry/syscall_dispatch\\.cpp\\.o$"
    -DFUNCTION=syscall_dispatch
    -P ${CMAKE_CURRENT_LIST_DIR}/proc_syscall/check_no_indirect.cmake)
set_tests_properties(build/syscall_dispatch_no_indirect PROPERTIES LABELS build)

# The entry, dispatch and context-tracking objects call nothing from the compiler's runtime library.
add_test(NAME build/syscall_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/arch/x86/entry/(syscall_[a-z0-9]+|common|context_tracking)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/syscall_no_libcalls PROPERTIES LABELS build)
