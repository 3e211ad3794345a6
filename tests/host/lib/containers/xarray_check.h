// XArray test helpers: a structural checker that lists the array's entries with their marks,
// and a block-map oracle of what the array should hold.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <zantor/xarray.h>

struct xa_block {
	uint32_t first;
	uint32_t last;
	void *entry;
	unsigned marks;  // bit m: mark m (mark 0 only outside free-tracking arrays)
	bool operator==(const xa_block &o) const
	{
		return first == o.first && last == o.last && entry == o.entry && marks == o.marks;
	}
};

// Checks counts, marks, siblings, parents and the shrink rule; "" when sound. With `relaxed`
// (right after a failed store) empty nodes and a collapsible top are allowed.
std::string xa_check(xarray *xa, std::vector<xa_block> *blocks, bool relaxed = false);

// Aligned blocks: nested or disjoint, keyed by first index.
class xa_oracle {
public:
	explicit xa_oracle(bool track_free) : track_free_(track_free) {}
	// Store of an entry of 2^order indices at an aligned index.
	void store(uint32_t index, unsigned order, void *entry);
	void erase(uint32_t index);
	// Range store: the range is cut into blocks, each the largest run of whole slots of one
	// level that starts at the next index, stays inside the node and ends at or before `last`.
	// A block inside a larger entry replaces that entry; entries a block overlaps otherwise
	// are replaced whole, merged with it into one entry. An empty entry erases every entry
	// that overlaps the range.
	void store_range(uint32_t first, uint32_t last, void *entry);
	const xa_block *find(uint32_t index) const;
	void set_mark(uint32_t index, unsigned mark, bool on);
	std::vector<xa_block> blocks() const;
	std::map<uint32_t, xa_block> map;

private:
	void store_block(uint32_t lo, uint32_t hi, void *entry);
	bool track_free_;
};

std::string xa_first_difference(const std::vector<xa_block> &got, const std::vector<xa_block> &want);
