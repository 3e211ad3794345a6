# The fair class: its arithmetic and tree, the class operations, and the stand-ins of the later
# parts it calls (load tracking, CPU choice, balancing, the fair server).
set(ZANTOR_FAIR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fair_math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fair_stubs.cpp
)
zantor_kernel_sources(${ZANTOR_FAIR_SOURCES})

# Start-up cases (test image only).
zantor_test_image_sources(${CMAKE_CURRENT_LIST_DIR}/fair_cases.cpp)
