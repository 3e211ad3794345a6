// 64-bit atomics over CMPXCHG8B: each helper's result and stored value, carries across the
// word boundary, and the registers each helper promises to keep.
#include <asm/atomic64.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Atomic64, ReadSetXchg)
{
	atomic64_t v = ATOMIC64_INIT(0x1122334455667788ll);
	EXPECT_EQ(atomic64_read(&v), 0x1122334455667788ll);
	atomic64_set(&v, -2);
	EXPECT_EQ(v.counter, -2);
	EXPECT_EQ(atomic64_xchg(&v, 0x100000000ll), -2);
	EXPECT_EQ(v.counter, 0x100000000ll);
	EXPECT_EQ(atomic64_cmpxchg(&v, 1, 5), 0x100000000ll);    // mismatch: unchanged
	EXPECT_EQ(atomic64_cmpxchg(&v, 0x100000000ll, 5), 0x100000000ll);
	EXPECT_EQ(v.counter, 5);
}

TEST(Atomic64, ArithmeticRows)
{
	struct row {
		const char *op;
		s64 start;
		s64 arg;
		s64 result;
		s64 stored;
	} rows[] = {
		{ "add", 0xffffffffll, 1, 0x100000000ll, 0x100000000ll },
		{ "add", -1, -1, -2, -2 },
		{ "sub", 0x100000000ll, 1, 0xffffffffll, 0xffffffffll },
		{ "sub", 5, 7, -2, -2 },
		{ "sub", 0, (s64)0x8000000000000000ull, (s64)0x8000000000000000ull, (s64)0x8000000000000000ull },
		{ "inc", 0xffffffffll, 0, 0x100000000ll, 0x100000000ll },
		{ "dec", 0x100000000ll, 0, 0xffffffffll, 0xffffffffll },
		{ "dec_if_positive", 0, 0, -1, 0 },
		{ "dec_if_positive", 1, 0, 0, 0 },
		{ "dec_if_positive", 0x100000000ll, 0, 0xffffffffll, 0xffffffffll },
		{ "dec_if_positive", -5, 0, -6, -5 },
		{ "add_unless", 7, 3, 1, 10 },
		{ "add_unless", 0x100000007ll, 3, 0, 0x100000007ll },   // equals the forbidden value
		{ "add_unless", 0x7, 0x100000000ll, 1, 0x100000007ll }, // only the low words agree
		{ "inc_not_zero", 0, 0, 0, 0 },
		{ "inc_not_zero", 0x100000000ll, 0, 1, 0x100000001ll }, // the whole value is tested
		{ "inc_not_zero", -1, 0, 1, 0 },
	};
	for (const row &r : rows) {
		atomic64_t v = ATOMIC64_INIT(r.start);
		std::string op = r.op;
		s64 result = 0;
		if (op == "add")
			result = atomic64_add_return(r.arg, &v);
		else if (op == "sub")
			result = atomic64_sub_return(r.arg, &v);
		else if (op == "inc")
			result = atomic64_inc_return(&v);
		else if (op == "dec")
			result = atomic64_dec_return(&v);
		else if (op == "dec_if_positive")
			result = atomic64_dec_if_positive(&v);
		else if (op == "add_unless")
			result = atomic64_add_unless(&v, r.arg, 0x100000007ll);
		else if (op == "inc_not_zero")
			result = atomic64_inc_not_zero(&v);
		EXPECT_EQ(result, r.result) << op << " " << std::hex << r.start;
		EXPECT_EQ(v.counter, r.stored) << op << " " << std::hex << r.start;
	}
}

// Calls a helper with every general register loaded with a known value and checks that only
// the result registers changed.
struct regs {
	u32 eax, ebx, ecx, edx, esi, edi;
};

// Globals, so that the asm reaches them by absolute address whatever it does to ESP and EBP.
static regs g_in, g_out;
static void (*g_fn)(void);

static regs call_helper(void (*fn)(void), regs in)
{
	g_in = in;
	g_fn = fn;
	__asm__ __volatile__(
		"pushl %%ebp\n\t"
		"movl %[ia], %%eax\n\t"
		"movl %[ib], %%ebx\n\t"
		"movl %[ic], %%ecx\n\t"
		"movl %[id], %%edx\n\t"
		"movl %[isi], %%esi\n\t"
		"movl %[idi], %%edi\n\t"
		"call *%[fn]\n\t"
		"movl %%eax, %[oa]\n\t"
		"movl %%ebx, %[ob]\n\t"
		"movl %%ecx, %[oc]\n\t"
		"movl %%edx, %[od]\n\t"
		"movl %%esi, %[osi]\n\t"
		"movl %%edi, %[odi]\n\t"
		"popl %%ebp\n\t"
		: [oa] "=m"(g_out.eax), [ob] "=m"(g_out.ebx), [oc] "=m"(g_out.ecx), [od] "=m"(g_out.edx),
		  [osi] "=m"(g_out.esi), [odi] "=m"(g_out.edi)
		: [ia] "m"(g_in.eax), [ib] "m"(g_in.ebx), [ic] "m"(g_in.ecx), [id] "m"(g_in.edx),
		  [isi] "m"(g_in.esi), [idi] "m"(g_in.edi), [fn] "m"(g_fn)
		: "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
	return g_out;
}

TEST(Atomic64, HelpersKeepTheirOtherRegisters)
{
	alignas(8) s64 cell = 0x0000000500000009ll;
	const u32 addr = (u32)(uintptr_t)&cell;
	struct row {
		const char *name;
		void (*fn)(void);
		bool addr_in_ecx;
		bool eax_out, edx_out;
	} rows[] = {
		{ "read", atomic64_read_cx8, true, true, true },
		{ "set", atomic64_set_cx8, false, false, false },
		{ "xchg", atomic64_xchg_cx8, false, true, true },
		{ "add_return", atomic64_add_return_cx8, true, true, true },
		{ "sub_return", atomic64_sub_return_cx8, true, true, true },
		{ "inc_return", atomic64_inc_return_cx8, false, true, true },
		{ "dec_return", atomic64_dec_return_cx8, false, true, true },
		{ "dec_if_positive", atomic64_dec_if_positive_cx8, false, true, true },
		{ "add_unless", atomic64_add_unless_cx8, false, true, false },
		{ "inc_not_zero", atomic64_inc_not_zero_cx8, false, true, false },
	};
	for (const row &r : rows) {
		cell = 0x0000000500000009ll;
		regs in = { 1, 2, r.addr_in_ecx ? addr : 3, 0, r.addr_in_ecx ? 0x5e5e5e5e : addr, 0xd1d1d1d1 };
		regs out = call_helper(r.fn, in);
		if (!r.eax_out) {
			EXPECT_EQ(out.eax, in.eax) << r.name;
		}
		if (!r.edx_out) {
			EXPECT_EQ(out.edx, in.edx) << r.name;
		}
		EXPECT_EQ(out.ebx, in.ebx) << r.name;
		EXPECT_EQ(out.ecx, in.ecx) << r.name;
		EXPECT_EQ(out.esi, in.esi) << r.name;
		EXPECT_EQ(out.edi, in.edi) << r.name;
	}
}

TEST(Atomic64, ConcurrentAddsAllLand)
{
	atomic64_t v = ATOMIC64_INIT(0xfffff000ll);
	constexpr int threads = 4, rounds = 20000;
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; t++)
		pool.emplace_back([&v] {
			for (int i = 0; i < rounds; i++) {
				atomic64_add(1, &v);
				atomic64_inc(&v);
				atomic64_dec(&v);
			}
		});
	for (auto &t : pool)
		t.join();
	EXPECT_EQ(atomic64_read(&v), 0xfffff000ll + threads * rounds);
}
