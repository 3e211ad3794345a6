# Boots of the fair class, the tick and the sleeping primitives: one fragment per area.
foreach(part fair tick wait locks)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}_boot.cmake OPTIONAL)
endforeach()
