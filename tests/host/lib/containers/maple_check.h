// Maple tree test helpers: a structural invariant checker that also lists the tree's ranges,
// and an interval-map oracle over the whole 32-bit index space.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <zantor/maple_tree.h>

struct mt_range {
	uint32_t first;
	uint32_t last;
	void *entry;
	bool operator==(const mt_range &o) const
	{
		return first == o.first && last == o.last && entry == o.entry;
	}
};

// Checks every invariant of the tree's shape, tags, metadata and gaps; returns "" when sound,
// else a description of the first fault. Fills `ranges` with the non-empty ranges in order.
std::string mt_check(maple_tree *mt, std::vector<mt_range> *ranges = nullptr);

// Number of nodes in the tree.
unsigned mt_count_nodes(maple_tree *mt);

// Interval map: disjoint non-empty ranges, keyed by first index.
class interval_oracle {
public:
	void store(uint32_t first, uint32_t last, void *entry);
	void *load(uint32_t index) const;
	// The range holding index, if any.
	bool find(uint32_t index, mt_range *out) const;
	bool overlaps(uint32_t first, uint32_t last) const;
	// Lowest (or highest) window of size indices inside [min, max] touching no range.
	bool empty_area(uint32_t min, uint32_t max, uint32_t size, bool rev, uint32_t *start) const;
	std::vector<mt_range> ranges() const;
	size_t size() const { return map_.size(); }

private:
	std::map<uint32_t, mt_range> map_;
};

std::string mt_describe(const std::vector<mt_range> &r);
// "" when equal, else the first range where the tree and the oracle differ.
std::string mt_first_difference(const std::vector<mt_range> &tree, const std::vector<mt_range> &oracle);
