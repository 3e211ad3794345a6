// Benchmarks of the core library: red-black tree insert and erase, sparse bit search, an
// uncontended lockref pair, and 64-bit division by divisors above 32 bits.
#include <zantor/bench.h>
#include <zantor/bitmap.h>
#include <zantor/lockref.h>
#include <zantor/math64.h>
#include <zantor/rbtree.h>

namespace {

constexpr u32 RB_KEYS = 100000;
constexpr u32 SPARSE_BITS = 1u << 20;

struct bench_item {
	struct rb_tree_node rb;
	u32 key;
};

bench_item rb_items[RB_KEYS];
unsigned long sparse_map[SPARSE_BITS / BITS_PER_LONG];
u32 sparse_found;
struct lockref bench_ref;
u64 div_dividends[64], div_divisors[64];
u64 div_sink;

// xorshift: deterministic keys, the same every boot.
u32 bench_rand(u32 *state)
{
	u32 x = *state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return *state = x;
}

bool bench_item_less(struct rb_tree_node *a, const struct rb_tree_node *b)
{
	return rb_entry(a, bench_item, rb)->key < rb_entry(b, const bench_item, rb)->key;
}

// One call inserts every key and erases them all again.
void rb_insert_erase_op(void *, u32)
{
	struct rb_tree_root root = RB_ROOT;
	for (u32 i = 0; i < RB_KEYS; i++)
		rb_add(&rb_items[i].rb, &root, bench_item_less);
	for (u32 i = 0; i < RB_KEYS; i++)
		rb_erase(&rb_items[i].rb, &root);
}

void sparse_walk_op(void *, u32)
{
	u32 found = 0;
	unsigned long bit;
	for_each_set_bit(bit, sparse_map, SPARSE_BITS)
		found++;
	sparse_found = found;
}

void lockref_pair_op(void *, u32)
{
	lockref_get(&bench_ref);
	int left = lockref_put_return(&bench_ref);
	__asm__ __volatile__("" :: "r"(left));
}

void div64_op(void *, u32 i)
{
	div_sink += div64_u64(div_dividends[i % 64], div_divisors[i % 64]);
}

void core_benchmarks(void)
{
	u32 seed = 0x9e3779b9;
	for (u32 i = 0; i < RB_KEYS; i++)
		rb_items[i].key = bench_rand(&seed);
	u32 per_pass = bench_measure(rb_insert_erase_op, nullptr, 1);
	bench_report("rb_insert_erase", per_pass / (2 * RB_KEYS), "cycles/op");

	for (u32 i = 0; i < SPARSE_BITS / 100; i++)
		__set_bit(bench_rand(&seed) % SPARSE_BITS, sparse_map);
	u32 walk = bench_measure(sparse_walk_op, nullptr, 1);
	bench_report("find_next_bit_sparse", sparse_found ? walk / sparse_found : 0, "cycles/bit");

	lockref_init(&bench_ref, 1);
	bench_report("lockref_get_put", bench_measure(lockref_pair_op, nullptr, 20000), "cycles/pair");

	for (u32 i = 0; i < 64; i++) {
		div_dividends[i] = ((u64)bench_rand(&seed) << 32) | bench_rand(&seed);
		div_divisors[i] = ((u64)(bench_rand(&seed) | 1) << (1 + i % 31)) | bench_rand(&seed);
		if ((div_divisors[i] >> 32) == 0)
			div_divisors[i] |= 1ULL << 32;
	}
	bench_report("div64_u64", bench_measure(div64_op, nullptr, 20000), "cycles/call");
}

} // namespace

ZANTOR_BENCH(core_benchmarks);
