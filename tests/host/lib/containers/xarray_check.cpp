// XArray structural checker and block-map oracle.
#include "xarray_check.h"

#include <algorithm>

#include <stdio.h>

namespace {

struct checker {
	xarray *xa;
	std::vector<xa_block> *out;
	bool relaxed;
	bool track;
	std::string err;

	bool fail(const char *what, const void *node, unsigned i)
	{
		if (err.empty()) {
			char buf[160];
			snprintf(buf, sizeof(buf), "%s (node %p slot %u)", what, node, i);
			err = buf;
		}
		return false;
	}

	static bool bit(const radix_tree_node *n, unsigned m, unsigned i)
	{
		return n->marks[m][i / 32] & (1ul << (i % 32));
	}
	static bool any(const radix_tree_node *n, unsigned m) { return n->marks[m][0] || n->marks[m][1]; }

	bool visit(radix_tree_node *n, uint64_t base, radix_tree_node *parent, unsigned offset)
	{
		if (n->parent != parent || (parent && n->offset != offset))
			return fail("parent or offset", n, offset);
		if (n->array != xa)
			return fail("array", n, 0);
		if (parent && n->shift + 6 != parent->shift)
			return fail("shift", n, 0);
		unsigned count = 0, values = 0;
		void *canon = nullptr;
		for (unsigned i = 0; i < 64; i++) {
			void *e = n->slots[i];
			if (e)
				count++;
			if (xa_is_sibling(e)) {
				unsigned v = xa_to_sibling(e);
				if (v >= i || !canon || n->slots[v] != canon)
					return fail("sibling does not name its entry", n, i);
				for (unsigned m = 0; m < 3; m++)
					if (bit(n, m, i) && !(track && m == 0 && false))
						return fail("mark on a sibling slot", n, i);
				if (xa_is_value(canon))
					values++;
				if (out && !xa_is_node(canon))
					out->back().last = (uint32_t)(base + ((uint64_t)(i + 1) << n->shift) - 1);
				continue;
			}
			canon = nullptr;
			if (!e) {
				for (unsigned m = 0; m < 3; m++) {
					bool want = track && m == 0;
					if (bit(n, m, i) != want)
						return fail(want ? "empty slot not free" : "mark on an empty slot", n, i);
				}
				continue;
			}
			if (xa_is_retry(e))
				return fail("retry entry in a live node", n, i);
			if (xa_is_node(e)) {
				if (!n->shift)
					return fail("node entry in a leaf", n, i);
				radix_tree_node *c = xa_to_node(e);
				if (!visit(c, base + ((uint64_t)i << n->shift), n, i))
					return false;
				for (unsigned m = 0; m < 3; m++)
					if (bit(n, m, i) != any(c, m))
						return fail("mark does not summarise the child", n, i);
				continue;
			}
			canon = e;
			if (xa_is_value(e))
				values++;
			if (track && bit(n, 0, i))
				return fail("occupied slot marked free", n, i);
			unsigned marks = 0;
			for (unsigned m = track ? 1 : 0; m < 3; m++)
				if (bit(n, m, i))
					marks |= 1u << m;
			if (out) {
				uint32_t first = (uint32_t)(base + ((uint64_t)i << n->shift));
				out->push_back({first, (uint32_t)(first + ((uint64_t)1 << n->shift) - 1), e, marks});
			}
		}
		if (n->count != count)
			return fail("count", n, n->count);
		if (n->value_count != values)
			return fail("value_count", n, n->value_count);
		if (!count && !relaxed)
			return fail("empty node", n, 0);
		return true;
	}
};

} // namespace

std::string xa_check(xarray *xa, std::vector<xa_block> *blocks, bool relaxed)
{
	checker c{xa, blocks, relaxed, (xa->flags & XARRAY_TRACK_FREE) != 0, {}};
	if (blocks)
		blocks->clear();
	void *head = xa->head;
	if (!head)
		return "";
	if (!xa_is_node(head)) {
		if (xa_is_internal(head) && !xa_is_zero(head))
			return "internal word in the head";
		if (blocks) {
			unsigned marks = 0;
			for (unsigned m = c.track ? 1 : 0; m < 3; m++)
				if (xa->flags & (XARRAY_MARK_0 << m))
					marks |= 1u << m;
			blocks->push_back({0, 0, head, marks});
		}
		if (c.track && (xa->flags & XARRAY_MARK_0))
			return "occupied head marked free";
		return "";
	}
	radix_tree_node *top = xa_to_node(head);
	if (!c.visit(top, 0, nullptr, 0))
		return c.err;
	for (unsigned m = 0; m < 3; m++)
		if (((xa->flags & (XARRAY_MARK_0 << m)) != 0) != checker::any(top, m))
			return "head mark does not summarise the top";
	// A top node kept for an entry that may not sit in the head (a zero or node-looking word)
	// is deliberate.
	void *s0 = top->slots[0];
	bool head_ok = xa_is_node(s0) || (!top->shift && !xa_is_zero(s0) && !xa_is_internal(s0));
	if (!relaxed && top->count == 1 && s0 && head_ok)
		return "top node could collapse";
	return "";
}

void xa_oracle::store(uint32_t index, unsigned order, void *entry)
{
	uint64_t size = (uint64_t)1 << order;
	uint32_t first = order >= 32 ? 0 : (index >> order) << order;
	store_block(first, (uint32_t)(first + size - 1), entry);
}

// A block inside a larger entry replaces that entry; otherwise the block and every entry it
// overlaps become one entry, with their marks.
void xa_oracle::store_block(uint32_t lo, uint32_t hi, void *entry)
{
	auto it = map.upper_bound(lo);
	if (it != map.begin()) {
		xa_block &b = std::prev(it)->second;
		if (b.first <= lo && b.last >= hi && (b.first < lo || b.last > hi)) {
			b.entry = entry;
			return;
		}
		if (b.last >= lo)
			--it;
	}
	unsigned marks = 0;
	uint32_t from = lo, to = hi;
	while (it != map.end() && it->second.first <= hi) {
		from = std::min(from, it->second.first);
		to = std::max(to, it->second.last);
		marks |= it->second.marks;
		it = map.erase(it);
	}
	map[from] = {from, to, entry, marks};
}

void xa_oracle::store_range(uint32_t first, uint32_t last, void *entry)
{
	if (!entry) {
		auto it = map.upper_bound(first);
		if (it != map.begin() && std::prev(it)->second.last >= first)
			--it;
		while (it != map.end() && it->second.first <= last)
			it = map.erase(it);
		return;
	}
	for (uint64_t f = first; f <= last;) {
		unsigned shift = 0;
		while (shift < 30 && f % ((uint64_t)64 << shift) == 0 && f + ((uint64_t)64 << shift) - 1 <= last)
			shift += 6;
		uint64_t slot = (uint64_t)1 << shift;
		uint64_t n = std::min<uint64_t>(64 - (f >> shift) % 64, (last - f + 1) / slot);
		uint32_t lo = (uint32_t)f, hi = (uint32_t)(f + n * slot - 1);
		f += n * slot;
		store_block(lo, hi, entry);
	}
}

void xa_oracle::erase(uint32_t index)
{
	auto it = map.upper_bound(index);
	if (it == map.begin())
		return;
	--it;
	if (it->second.last >= index)
		map.erase(it);
}

const xa_block *xa_oracle::find(uint32_t index) const
{
	auto it = map.upper_bound(index);
	if (it == map.begin())
		return nullptr;
	--it;
	return it->second.last >= index ? &it->second : nullptr;
}

void xa_oracle::set_mark(uint32_t index, unsigned mark, bool on)
{
	auto it = map.upper_bound(index);
	if (it == map.begin())
		return;
	--it;
	if (it->second.last < index)
		return;
	if (on)
		it->second.marks |= 1u << mark;
	else
		it->second.marks &= ~(1u << mark);
}

std::vector<xa_block> xa_oracle::blocks() const
{
	std::vector<xa_block> v;
	for (auto &kv : map)
		v.push_back(kv.second);
	(void)track_free_;
	return v;
}

std::string xa_first_difference(const std::vector<xa_block> &got, const std::vector<xa_block> &want)
{
	size_t n = std::max(got.size(), want.size());
	for (size_t i = 0; i < n; i++) {
		if (i < got.size() && i < want.size() && got[i] == want[i])
			continue;
		char buf[200], a[80], b[80];
		auto show = [](const std::vector<xa_block> &v, size_t i, char *o, size_t len) {
			if (i < v.size())
				snprintf(o, len, "[%x-%x]=%p m%u", v[i].first, v[i].last, v[i].entry, v[i].marks);
			else
				snprintf(o, len, "none");
		};
		show(got, i, a, sizeof(a));
		show(want, i, b, sizeof(b));
		snprintf(buf, sizeof(buf), "block %zu: array %s, oracle %s", i, a, b);
		return buf;
	}
	return "";
}
