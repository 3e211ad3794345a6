# Host tests of the lock algorithms: threads act as CPUs over the per-CPU node arrays.
zantor_host_test(locks
  ${CMAKE_CURRENT_LIST_DIR}/locks/lock_fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/qspinlock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/qrwlock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/owner_spin_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locks/spinlock_test.cpp)
target_include_directories(host_locks PRIVATE ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/kernel/locking
  ${CMAKE_CURRENT_LIST_DIR}/locks)

# The kernel objects of the lock code call nothing from the compiler's runtime library.
add_test(NAME build/locks_no_libcalls
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:zantor_kobjs>,|>"
    "-DMATCH=/kernel/locking/(qspinlock|qrwlock|spinlock|spin_fallback)\\.cpp\\.o$"
    -P ${CMAKE_SOURCE_DIR}/tests/host/lib/check_libcalls.cmake)
set_tests_properties(build/locks_no_libcalls PROPERTIES LABELS build)
add_test(NAME build/lock_text_section
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DIMAGE=$<TARGET_FILE:zantor>
    -P ${CMAKE_CURRENT_LIST_DIR}/locks/check_lock_section.cmake)
set_tests_properties(build/lock_text_section PROPERTIES LABELS build)
