# The generic interrupt layer: the vector matrix, descriptors, flow handlers, requests and the
# unhandled-interrupt detector.
set(ZANTOR_IRQ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/matrix.cpp
)
zantor_kernel_sources(${ZANTOR_IRQ_SOURCES})
zantor_host_sources(${ZANTOR_IRQ_SOURCES})
