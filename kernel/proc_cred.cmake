# Credentials, capabilities, per-user records and counts, supplementary groups, user namespaces
# and the capability rules of the security modules.
set(ZANTOR_CRED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cred.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/groups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ucount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_namespace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_namespace_map.cpp
  ${CMAKE_SOURCE_DIR}/security/commoncap.cpp
  ${CMAKE_SOURCE_DIR}/security/hooks.cpp
)
zantor_kernel_sources(${ZANTOR_CRED_SOURCES})
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/cred_cases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cred_userns_cases.cpp)
