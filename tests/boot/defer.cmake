# Boots of hot-plug states, kernel threads, workqueues and RCU: one fragment per area.
foreach(part cpuhp kthread workqueue rcu)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}_boot.cmake OPTIONAL)
endforeach()
