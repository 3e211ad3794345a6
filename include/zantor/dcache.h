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

// A file location: mount and entry.
struct path;

// Writes the path of a location at the end of buf (buflen bytes) and returns where it starts, or
// an error pointer.
char *d_path(const struct path *path, char *buf, int buflen);
// Copies the text at p to s, escaping the characters of esc as octal; returns the end of the
// copy, or null when it does not fit before p.
char *mangle_path(char *s, const char *p, const char *esc);
