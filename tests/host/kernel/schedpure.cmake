# Host tests of the scheduler's self-contained pieces, and of the FPU register images. Their
# sources are built into a library of their own (kernel code generation, host form): they define
# what the shared host library takes from its stand-ins (local_clock), so only this program
# links them.
set(ZANTOR_SCHEDPURE_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/kernel/sched/clock.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/loadavg.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/isolation.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tables.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/group_walk.cpp
  ${CMAKE_SOURCE_DIR}/arch/x86/kernel/fpu/state.cpp
)
add_library(zantor_schedpure_host STATIC ${ZANTOR_SCHEDPURE_HOST_SOURCES})
target_compile_options(zantor_schedpure_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_schedpure_host zantor_generated)
target_link_libraries(zantor_schedpure_host PUBLIC zantor_host_kernel zantor_host_shim)

zantor_host_test(sched_pure
  ${CMAKE_CURRENT_LIST_DIR}/sched/sched_fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sched/tables_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sched/clock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sched/loadavg_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sched/isolation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sched/group_walk_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/arch/x86/fpu/fpu_layout_test.cpp)
target_link_libraries(host_sched_pure PRIVATE zantor_schedpure_host)
target_include_directories(host_sched_pure PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/kernel/time
  ${CMAKE_CURRENT_LIST_DIR}/sched ${CMAKE_SOURCE_DIR}/arch/x86/kernel/fpu)

# The kernel build of these pieces calls nothing from the compiler's runtime library (64-bit
# division goes through div64_u64, 64-bit atomics through CMPXCHG8B).
add_test(NAME build/sched_pure_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/(kernel/sched/(clock|loadavg|isolation|tables|group_walk)|arch/x86/kernel/fpu/(core|state))\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/sched_pure_no_libcalls PROPERTIES LABELS build)
