# Host tests of time: conversions and the wall-clock calls, the timer wheel, high-resolution
# timers; over a fake of the timekeeping services the tests steer (the clocks, settings made).
set(ZANTOR_TIME_SHIM ${CMAKE_CURRENT_LIST_DIR}/time/time_fakes.cpp)
zantor_host_shim_sources(${ZANTOR_TIME_SHIM})
set_source_files_properties(${ZANTOR_TIME_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include;${CMAKE_BINARY_DIR}/include")

function(zantor_time_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
    ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/kernel/time
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/time)
endfunction()

zantor_time_test(time_conv ${CMAKE_CURRENT_LIST_DIR}/time/time_conv_test.cpp)
zantor_time_test(time_calls ${CMAKE_CURRENT_LIST_DIR}/time/time_calls_test.cpp)
zantor_time_test(time_wheel ${CMAKE_CURRENT_LIST_DIR}/time/timer_test.cpp)
zantor_time_test(time_hrtimer ${CMAKE_CURRENT_LIST_DIR}/time/hrtimer_test.cpp)
zantor_time_test(time_clocksource ${CMAKE_CURRENT_LIST_DIR}/time/clocksource_test.cpp)
zantor_time_test(time_clockevents ${CMAKE_CURRENT_LIST_DIR}/time/clockevents_test.cpp)
zantor_time_test(time_tick ${CMAKE_CURRENT_LIST_DIR}/time/tick_test.cpp)
# The timekeeping core defines the clocks that the fake of the time services also defines, so
# it is built into its own test program rather than the shared host library.
zantor_time_test(time_timekeeping ${CMAKE_CURRENT_LIST_DIR}/time/timekeeping_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/time/timekeeping.cpp ${CMAKE_SOURCE_DIR}/kernel/time/ntp.cpp
  ${CMAKE_SOURCE_DIR}/kernel/time/vdso_time.cpp)
# The time records header takes struct timezone from the C library in host test programs.
target_compile_options(host_time_timekeeping PRIVATE -include sys/time.h)
zantor_time_test(softirq ${CMAKE_CURRENT_LIST_DIR}/time/softirq_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/softirq.cpp ${CMAKE_SOURCE_DIR}/kernel/tasklet.cpp)
target_include_directories(host_softirq PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/shim)
# Sleeping on timers, over fakes of the scheduler's sleeps that the test program defines.
zantor_time_test(time_sleep ${CMAKE_CURRENT_LIST_DIR}/time/sleep_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/time/sleep.cpp)
target_compile_options(host_time_sleep PRIVATE -include sys/time.h)
