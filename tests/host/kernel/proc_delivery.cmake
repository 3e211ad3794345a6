# Host tests of signal delivery's job-control bookkeeping: stop requests, the group's stop count
# and the completed-stop flag.
zantor_host_sources(${CMAKE_SOURCE_DIR}/kernel/signal_deliver_jobs.cpp)
zantor_host_test(proc_delivery ${CMAKE_CURRENT_LIST_DIR}/proc_delivery/job_state_test.cpp)
