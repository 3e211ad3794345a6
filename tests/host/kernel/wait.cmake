# Host tests of the wait queues and bit waits over a faked scheduler. The sources get a library
# of their own so that only this program links them against its fakes.
set(ZANTOR_WAIT_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/kernel/sched/wait.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/wait_bit.cpp
)
add_library(zantor_wait_host STATIC ${ZANTOR_WAIT_HOST_SOURCES})
target_compile_options(zantor_wait_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_wait_host zantor_generated)
target_link_libraries(zantor_wait_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(wait ${CMAKE_CURRENT_LIST_DIR}/wait/wait_test.cpp)
target_link_libraries(host_wait PRIVATE zantor_wait_host)

# The kernel objects of the sleeping primitives call nothing from the compiler's runtime library.
add_test(NAME build/wait_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/kernel/(sched/(wait|swait|completion|wait_bit)|time/sleep_timeout)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/wait_no_libcalls PROPERTIES LABELS build)
