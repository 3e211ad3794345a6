// Firmware nodes (device description from firmware), as far as the formatter's %pfw needs them.
#pragma once

struct fwnode_handle;

// The number of ancestors, negative on error.
int fwnode_count_parents(const struct fwnode_handle *fwnode);
// The n-th ancestor (1 = parent) with a reference taken; drop it with fwnode_handle_put.
struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth);
const char *fwnode_get_name(const struct fwnode_handle *fwnode);
// The printable prefix of the node's name, or null.
const char *fwnode_name_prefix(const struct fwnode_handle *fwnode);
void fwnode_handle_put(struct fwnode_handle *fwnode);
