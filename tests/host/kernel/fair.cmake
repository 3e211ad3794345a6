# Host tests of the fair class's arithmetic and tree (fair_math.cpp) against small queues built
# by hand. The file gets a library of its own, kernel code generation in host form, so that only
# this program links it; the core's settings it reads come from the test's fakes.
add_library(zantor_fair_host STATIC ${CMAKE_SOURCE_DIR}/kernel/sched/fair_math.cpp)
target_compile_options(zantor_fair_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_fair_host zantor_generated)
target_link_libraries(zantor_fair_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(fair_math
  ${CMAKE_CURRENT_LIST_DIR}/fair/fair_math_test.cpp)
target_link_libraries(host_fair_math PRIVATE zantor_fair_host)

# The kernel build of the arithmetic calls nothing from the compiler's runtime library.
add_test(NAME build/fair_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/kernel/sched/fair(_math|_stubs)?\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/fair_no_libcalls PROPERTIES LABELS build)
