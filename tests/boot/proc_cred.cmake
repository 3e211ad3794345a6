# Credentials: copy and abort, commit and the parent-death signal, the privilege-use mark, 33
# nested user namespaces with the 34th refused (through prepared credentials, then through a
# chain of tasks each cloning the next into a new namespace).
zantor_boot_test(proc-cred ${TEST_IMAGE} --smp 2
  --append "${EARLY_CMDLINE} boottest.run=proc/cred-prepare-abort,proc/cred-commit-pdeath,proc/cred-superpriv,proc/cred-userns-nesting,proc/cred-userns-clone-nesting"
  --expect "ok - proc/cred-prepare-abort"
  --expect "ok - proc/cred-commit-pdeath"
  --expect "ok - proc/cred-superpriv"
  --expect "ok - proc/cred-userns-nesting"
  --expect "ok - proc/cred-userns-clone-nesting"
  --expect "boottest: end")
