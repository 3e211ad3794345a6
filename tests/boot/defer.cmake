# Boots of hot-plug states, kernel threads, workqueues and RCU: one fragment per area.
foreach(part cpuhp kthread workqueue rcu srcu)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}_boot.cmake OPTIONAL)
endforeach()
