// What the formatter reads of directory entries and open files: the name and the parent of an
// entry, and the entry of a file. The records themselves belong to the file-system layer.
#pragma once

struct dentry;
struct file;

// An entry that is its own parent is a root.
struct dentry *dentry_parent(const struct dentry *dentry);
// The entry's name, a NUL-terminated string.
const char *dentry_name(const struct dentry *dentry);
struct dentry *file_dentry(const struct file *file);
