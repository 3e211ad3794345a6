# Library pieces of start-up and the core services: rate limiting, the report selector and
# build IDs.
set(ZANTOR_STARTUP_LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/buildid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ratelimit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_info.cpp
)
zantor_kernel_sources(${ZANTOR_STARTUP_LIB_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/buildid_image.cpp)
zantor_host_sources(${ZANTOR_STARTUP_LIB_SOURCES})
