# Host stand-ins for the services the containers call: object caches over malloc and an RCU
# whose grace periods the tests end.
set(ZANTOR_CONTAINERS_SHIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kmem_cache_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rcu_shim.cpp
)
set_source_files_properties(${ZANTOR_CONTAINERS_SHIM_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTIES
  COMPILE_OPTIONS "-I${CMAKE_SOURCE_DIR}/include;-DZANTOR_HOST=1;-DZANTOR_HOST_TEST=1")
zantor_host_shim_sources(${ZANTOR_CONTAINERS_SHIM_SOURCES})
