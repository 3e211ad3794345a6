# Host tests of start-up and the core services: parameters, unknown words and early options,
# the boot-configuration trailer, notifier chains, rate limiting, the report selector, build IDs
# and the exception table.
set(ZANTOR_STARTUP_SHIM ${CMAKE_CURRENT_LIST_DIR}/startup_shim.cpp)
zantor_host_shim_sources(${ZANTOR_STARTUP_SHIM})
set_source_files_properties(${ZANTOR_STARTUP_SHIM} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/arch/x86/include;${CMAKE_BINARY_DIR}/include")

function(zantor_startup_test name)
  zantor_host_test(${name} ${ARGN})
  target_include_directories(host_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include
    ${CMAKE_SOURCE_DIR}/tests/host/shim ${CMAKE_SOURCE_DIR}/tests/host/kernel ${CMAKE_SOURCE_DIR}/init)
endfunction()

zantor_startup_test(startup_params ${CMAKE_CURRENT_LIST_DIR}/params_test.cpp)
zantor_startup_test(startup_cmdline ${CMAKE_CURRENT_LIST_DIR}/cmdline_test.cpp)
zantor_startup_test(startup_notifier ${CMAKE_CURRENT_LIST_DIR}/notifier_test.cpp)
zantor_startup_test(startup_services ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp)
zantor_startup_test(startup_buildid ${CMAKE_CURRENT_LIST_DIR}/buildid_test.cpp)

# Both images' exception tables ascend after the link, and the sorter keeps every record's
# absolute targets (checked over readelf on a reversed copy).
add_test(NAME build/extable-sorted
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_extable_sorted.py --sorter $<TARGET_FILE:sortextable>
    $<TARGET_FILE:zantor> $<TARGET_FILE:zantor_test>)
set_tests_properties(build/extable-sorted PROPERTIES LABELS build)
