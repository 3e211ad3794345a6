// Host fakes of the services the formatter's extensions read: the current task's capability and
// ids, symbols, directory entries, files, block devices, clocks, firmware nodes, flag tables, the
// random generator's ready notification, paths and sequence files. The records below are the
// fakes' own; the kernel code sees them only through the accessor functions.
#pragma once

#include <stddef.h>
#include <string>

#include <zantor/types.h>

// Credentials of the current task: whether it holds the system-log capability, and its ids.
void shim_set_capability(bool has_syslog);
void shim_set_ids(u32 uid, u32 gid, u32 euid, u32 egid);

// Symbols: addresses inside [address, address + size) print as "name+0x<off>/0x<size>"
// (sprint_symbol), "name" (no offset) or with " [build-id]" appended (build-id forms).
struct shim_symbol {
	unsigned long address;
	unsigned long size;
	const char *name;
};
void shim_set_symbols(const shim_symbol *table, size_t count);

struct dentry {
	struct dentry *parent;  // itself for a root
	const char *name;
};

struct file {
	struct dentry *dentry;
};

struct disk_record {
	const char *name;
};

struct bdev_record {
	struct disk_record *disk;
	u8 partno;
};

struct clk {
	const char *name;
};

struct fwnode_handle {
	struct fwnode_handle *parent;
	const char *name;
	const char *prefix;
	int refs;  // references taken by fwnode_get_nth_parent and not yet put
};

// Random generator: callbacks registered with run_when_rng_ready run at shim_rng_ready(), or at
// once after it. get_random_bytes gives a fixed pattern.
void shim_rng_ready();

// Paths: d_path writes this text (or fails with -ENAMETOOLONG when it does not fit).
struct path {
	const char *text;
};

// What seq_write received; it accepts at most limit bytes per call (else -1).
const std::string &shim_seq_file_text();
void shim_seq_file_reset(size_t limit);

// Resets the formatter fakes (capability off, ids 0, no symbols).
void shim_format_reset();
