# Host shim of the warning, allocation, user-copy and log services.
set(ZANTOR_TEXT_SHIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/alloc_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printk_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reset_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/warn_shim.cpp
)
zantor_host_shim_sources(${ZANTOR_TEXT_SHIM_SOURCES})

# Host code that includes kernel headers sees the host variant of them (ZANTOR_HOST) and the
# kernel's include directories. The shim library is created at the top level, hence DIRECTORY.
set(ZANTOR_HOST_KERNEL_HEADER_DIRS
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_BINARY_DIR}/include)
set_source_files_properties(${ZANTOR_TEXT_SHIM_SOURCES} DIRECTORY ${CMAKE_SOURCE_DIR}
  PROPERTIES COMPILE_DEFINITIONS ZANTOR_HOST=1
             INCLUDE_DIRECTORIES "${ZANTOR_HOST_KERNEL_HEADER_DIRS}")

# For host tests that call kernel code through its headers.
function(zantor_host_test_kernel_headers name)
  target_include_directories(host_${name} PRIVATE ${ZANTOR_HOST_KERNEL_HEADER_DIRS})
endfunction()
