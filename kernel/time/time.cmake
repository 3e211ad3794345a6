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
