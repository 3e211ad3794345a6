# Host stand-ins for the core interim services (threads as CPUs). They include the kernel's
# headers, in their host form.
set(ZANTOR_CORE_SHIM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_shim.cpp ${CMAKE_CURRENT_LIST_DIR}/bh_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workqueue_shim.cpp ${CMAKE_CURRENT_LIST_DIR}/cpus_lock_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smp_call_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kthread_create_shim.cpp ${CMAKE_CURRENT_LIST_DIR}/wake_up_process_shim.cpp)
set_source_files_properties(${ZANTOR_CORE_SHIM_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTIES
  COMPILE_OPTIONS "-I${CMAKE_SOURCE_DIR}/include;-DZANTOR_HOST=1;-DZANTOR_HOST_TEST=1")
zantor_host_shim_sources(${ZANTOR_CORE_SHIM_SOURCES})
