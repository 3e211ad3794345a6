# Signal delivery: the largest frame logged at start-up and the frame cases, in one boot.
zantor_boot_test(proc-delivery ${TEST_IMAGE}
  --append "earlyprintk=serial,ttyS0,115200 boottest.run=proc-delivery"
  --expect "signal: max sigframe size: 1440"
  --expect "ok - proc/delivery-sigframe-size"
  --expect "ok - proc/delivery-env-fnsave"
  --expect "boottest: end")
