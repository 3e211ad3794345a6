# Sleeping locks on the host. Every host test gets a plain yielding mutex (weak) for the kernel
# code it links; the sleeping-lock tests link the kernel's own lock code instead, with threads
# as tasks over a fake scheduler.
set(ZANTOR_SLEEPING_FALLBACK_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sleeping/mutex_fallback.cpp)
set_source_files_properties(${ZANTOR_SLEEPING_FALLBACK_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTIES
  COMPILE_OPTIONS "-I${CMAKE_SOURCE_DIR}/include;-DZANTOR_HOST=1;-DZANTOR_HOST_TEST=1")
zantor_host_shim_sources(${ZANTOR_SLEEPING_FALLBACK_SOURCES})
