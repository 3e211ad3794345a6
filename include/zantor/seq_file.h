// Sequence files: the text a read of a virtual file produces, written record by record.
#pragma once

#include <zantor/types.h>

struct seq_file;

// Appends len bytes; 0, or -1 when they do not fit (the read is then retried with more room).
int seq_write(struct seq_file *m, const void *data, size_t len);
