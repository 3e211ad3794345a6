# Host rows of SRCU's sequence numbers, the reader/writer switch's transitions and the
# deferred-freeing block arithmetic.
zantor_host_test(srcu
  ${CMAKE_CURRENT_LIST_DIR}/srcu/rcu_sync_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/srcu/srcu_seq_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/srcu/kvfree_block_test.cpp)
target_include_directories(host_srcu PRIVATE ${CMAKE_SOURCE_DIR}/kernel/rcu)
