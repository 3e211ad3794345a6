# Signal delivery: the largest frame logged at start-up and the frame cases, with the job-control
# cases once the delivery loop is in the test image, in one boot.
set(PROC_DELIVERY_RUN proc/delivery)
set(PROC_DELIVERY_JOBS)
set(PROC_DELIVERY_FRAMES)
get_property(_delivery_tsrc GLOBAL PROPERTY ZANTOR_TEST_IMAGE_SOURCES)
if(_delivery_tsrc MATCHES "/arch/x86/kernel/signal_frame_cases\\.cpp")
  set(PROC_DELIVERY_RUN ${PROC_DELIVERY_RUN},proc/delivery-frames)
  set(PROC_DELIVERY_FRAMES --expect "ok - proc/delivery-frames")
endif()
if(_delivery_tsrc MATCHES "/kernel/signal_deliver_cases\\.cpp")
  set(PROC_DELIVERY_RUN ${PROC_DELIVERY_RUN},proc/delivery-jobs)
  set(PROC_DELIVERY_JOBS
    --expect "ok - proc/delivery-handler"
    --expect "ok - proc/delivery-fatal"
    --expect "ok - proc/delivery-group-stop"
    --expect "ok - proc/delivery-orphan-tstp")
endif()
zantor_boot_test(proc-delivery ${TEST_IMAGE} --smp 2
  --append "earlyprintk=serial,ttyS0,115200 strict_sas_size=1 boottest.run=${PROC_DELIVERY_RUN}"
  --expect "signal: max sigframe size: 1440"
  --expect "ok - proc/delivery-sigframe-size"
  --expect "ok - proc/delivery-strict-altstack"
  --expect "ok - proc/delivery-env-fnsave"
  --expect "ok - proc/delivery-fpu-area"
  ${PROC_DELIVERY_FRAMES}
  ${PROC_DELIVERY_JOBS}
  --expect "boottest: end")
