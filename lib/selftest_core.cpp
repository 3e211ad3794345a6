// Start-up self-check of the core library in the freestanding build (test image only): the
// rows whose results depend on how the kernel compiler builds the code (the 8-byte exchange,
// 64-bit division without the runtime library, the register calling convention).
#include <zantor/bitmap.h>
#include <zantor/bitmap_str.h>
#include <zantor/cpumask.h>
#include <zantor/lockref.h>
#include <zantor/math.h>
#include <zantor/math64.h>
#include <zantor/printk.h>
#include <zantor/rbtree.h>
#include <zantor/refcount.h>
#include <zantor/reciprocal_div.h>
#include <zantor/selftest.h>

namespace {

// Prints "ok - lib: <name> <shown>", or the failure with what was expected.
void core_check(const char *name, bool ok, unsigned long long shown, const char *why)
{
	if (ok)
		_printk("ok - lib: %s %llu\n", name, shown);
	else
		_printk("not ok - lib: %s: %s (%llu)\n", name, why, shown);
}

void check_lockref(void)
{
	struct lockref ref;
	lockref_init(&ref, 1);
	lockref_get(&ref);
	bool ok = lockref_get_not_zero(&ref) && lockref_put_return(&ref) == 2 && !spin_is_locked(&ref.lock);
	core_check("lockref", ok && ref.count == 2, (unsigned long long)ref.count, "count after get, get, put");
}

void check_refcount(void)
{
	refcount_t r = REFCOUNT_INIT(1);
	refcount_inc(&r);
	bool ok = !refcount_dec_and_test(&r) && refcount_read(&r) == 1;
	bool last = refcount_dec_and_test(&r);
	refcount_set(&r, 1);
	core_check("refcount", ok && last, refcount_read(&r), "get, put, last put");
}

struct rb_item {
	struct rb_tree_node rb;
	unsigned int key;
};

bool rb_item_less(struct rb_tree_node *a, const struct rb_tree_node *b)
{
	return rb_entry(a, struct rb_item, rb)->key < rb_entry(b, const struct rb_item, rb)->key;
}

// Black nodes on the way from n down to the leftmost missing child.
unsigned int rb_black_height(const struct rb_tree_node *n)
{
	unsigned int h = 0;
	for (; n; n = n->left)
		h += n->parent_colour & 1;
	return h;
}

void check_rbtree(void)
{
	struct rb_item items[7];
	struct rb_tree_root root = RB_ROOT;
	for (unsigned int i = 0; i < 7; i++) {
		items[i].key = i + 1;
		rb_add(&items[i].rb, &root, rb_item_less);
	}
	unsigned int expect = 1;
	bool ok = true;
	for (struct rb_tree_node *n = rb_first(&root); n; n = rb_next(n))
		ok &= rb_entry(n, struct rb_item, rb)->key == expect++;
	unsigned int height = rb_black_height(root.rb_node);
	if (ok && expect == 8 && height == 2)
		_printk("ok - lib: rbtree 1-7\n");
	else
		_printk("not ok - lib: rbtree 1-7: in-order walk or black height %u\n", height);
}

void check_div64(void)
{
	u64 q = div64_u64(~0ULL, (1ULL << 32) + 1);
	s64 s = div64_s64(-7, -2);
	u64 m = mul_u64_u64_div_u64(1ULL << 63, 2, 4);
	core_check("div64", q == 0xffffffffULL && s == 3 && m == (1ULL << 62), q, "64-bit division rows");

	static const u32 dividends[] = { 0, 6, 7, 0xffffffffu, 123456789 };
	struct reciprocal_value R = reciprocal_value(7);
	bool ok = true;
	for (u32 a : dividends)
		ok &= reciprocal_divide(a, R) == a / 7;
	core_check("reciprocal", ok, reciprocal_divide(0xffffffffu, R), "division by 7");
	core_check("gcd", gcd(0, 12) == 12 && lcm(4, 6) == 12, gcd(0, 12), "gcd and lcm");
}

void check_bitmap(void)
{
	unsigned long map[2];
	int ret = bitmap_parselist("0-15:2/4,40", map, 64);
	bool ok = ret == 0 && map[0] == 0x3333 && map[1] == 0x100 && bitmap_weight(map, 64) == 9;
	core_check("bitmap parselist", ok, bitmap_weight(map, 64), "0-15:2/4,40 on 64 bits");
	core_check("cpumask online", cpumask_weight(cpu_online_mask) == num_online_cpus(), num_online_cpus(),
		   "online count matches the mask");
}

void core_selftest(void)
{
	check_lockref();
	check_refcount();
	check_div64();
	check_rbtree();
	check_bitmap();
}

}  // namespace

ZANTOR_SELFTEST(core_selftest);
