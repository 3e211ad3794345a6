// The %pK policy of the kernel log: 0 hashes like %p, 1 shows addresses only to privileged
// tasks, 2 hides them from everyone. Its sysctl comes with the log's sysctl table.
#include <zantor/pointer_hash.h>

int kptr_restrict;
