# Host tests of CPU-time accounting: the tick's charge by context, steal, idle ticks and the
# monotonic scaling of reported times. The accounting source gets a library of its own, linked
# only into this program, which supplies the run queues it reads.
add_library(zantor_cputime_host STATIC ${CMAKE_SOURCE_DIR}/kernel/sched/cputime.cpp)
target_compile_options(zantor_cputime_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_cputime_host zantor_generated)
target_link_libraries(zantor_cputime_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(tick_cputime ${CMAKE_CURRENT_LIST_DIR}/tick/cputime_test.cpp)
target_link_libraries(host_tick_cputime PRIVATE zantor_cputime_host)
