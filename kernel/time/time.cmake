# Time: conversions and the wall-clock calls, the timer wheel, high-resolution timers; with them
# the interim timekeeping services the calls use until the timekeeping core lands.
set(ZANTOR_TIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/time_conv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hrtimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ntp_interim.cpp
)
zantor_kernel_sources(${ZANTOR_TIME_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/timekeeping_interim.cpp
)
zantor_host_sources(${ZANTOR_TIME_SOURCES})

# Clocksources and their watchdog, clock events, the tick and the timekeeping core; the answers
# of their neighbours stand in until those land (kernel only: host tests supply their own). The
# timekeeping core defines the clocks the host fake of the time services defines too, so host
# tests build it into their own program.
set(ZANTOR_CLOCKS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clocksource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clocksource_watchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clockevents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick.cpp
)
zantor_kernel_sources(${ZANTOR_CLOCKS_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/clocks_interim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick_interim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jiffies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timekeeping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ntp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vdso_time.cpp
)
zantor_host_sources(${ZANTOR_CLOCKS_SOURCES})

# Sleeping on timers (nanosleep, msleep, the time-out sleep's wake-up) and the scheduler's
# timed sleeps (kernel only).
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/sleep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sleep_timeout.cpp
)

# Softirqs and tasklets, which the timers run on. Host tests build them into their own program:
# the host fake of the time services raises softirqs too.
zantor_kernel_sources(
  ${CMAKE_CURRENT_LIST_DIR}/../softirq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tasklet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../softirq_interim.cpp
)

# Start-up cases of the clocks: the test image only.
zantor_test_image_sources(
  ${CMAKE_CURRENT_LIST_DIR}/time_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_selftest_timers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_selftest_softirq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_selftest_clocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_selftest_syscalls.cpp
)

# Benchmarks of the clocks and timers: the bench image only.
zantor_bench_image_sources(${CMAKE_CURRENT_LIST_DIR}/time_bench.cpp)
