# Sleeping locks on the host. Every host test gets a plain yielding mutex (weak) for the kernel
# code it links; the sleeping-lock tests link the kernel's own lock code instead, with threads
# as tasks over a fake scheduler.
set(ZANTOR_SLEEPING_FALLBACK_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sleeping/mutex_fallback.cpp)
set_source_files_properties(${ZANTOR_SLEEPING_FALLBACK_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTIES
  COMPILE_OPTIONS "-I${CMAKE_SOURCE_DIR}/include;-DZANTOR_HOST=1;-DZANTOR_HOST_TEST=1")
zantor_host_shim_sources(${ZANTOR_SLEEPING_FALLBACK_SOURCES})

# The lock code itself, built as kernel code for the host and linked straight into the test
# program (so it wins over the fall-back above); the fakes stand for the scheduler.
add_library(zantor_sleeping_host OBJECT
  ${CMAKE_SOURCE_DIR}/kernel/locking/mutex.cpp
  ${CMAKE_SOURCE_DIR}/kernel/locking/rwsem.cpp
  ${CMAKE_SOURCE_DIR}/kernel/locking/semaphore.cpp
  ${CMAKE_SOURCE_DIR}/kernel/locking/ldsem.cpp)
target_compile_options(zantor_sleeping_host PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${ZANTOR_HOST_KERNEL_FLAGS} ${ZANTOR_CXX_ONLY}>)
add_dependencies(zantor_sleeping_host zantor_generated)

zantor_host_test(sleeping
  ${CMAKE_CURRENT_LIST_DIR}/sleeping/sleep_fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sleeping/mutex_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sleeping/rwsem_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sleeping/semaphore_test.cpp
  $<TARGET_OBJECTS:zantor_sleeping_host>)
target_include_directories(host_sleeping PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sleeping)

# The kernel objects of the sleeping locks call nothing from the compiler's runtime library.
add_test(NAME build/sleeping_locks_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/kernel/locking/(mutex|rwsem|semaphore|percpu_rwsem|rcuwait|ldsem|owner_spin)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/sleeping_locks_no_libcalls PROPERTIES LABELS build)
