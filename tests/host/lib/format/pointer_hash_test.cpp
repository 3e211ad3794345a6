// Host tests of pointer hashing: "(ptrval)" before the key, stable hashes after it, the weak
// debug hash, and the boot options with their messages and the unhashed-pointer notice. The
// key can be made ready only once per process, so its tests run in one sequence.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string>

#include <zantor/errno.h>
#include <zantor/pointer_hash.h>
#include <zantor/siphash.h>
#include <zantor/sprintf.h>

#include "shim/format_shim.h"
#include "shim/shim.h"
#include "vsprintf.h"

namespace {

std::string kfmt(const char *fmt, ...)
{
	char buf[128];
	va_list args;

	va_start(args, fmt);
	zk::vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	return buf;
}

class PointerHashTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		pointer_hash_mode = HASH_MODE_AUTO;
		no_hash_pointers = false;
		debug_boot_weak_hash = 0;
	}
	void TearDown() override
	{
		pointer_hash_mode = HASH_MODE_AUTO;
		no_hash_pointers = false;
		debug_boot_weak_hash = 0;
	}
};

TEST_F(PointerHashTest, KeyLifecycle)
{
	void *p = (void *)0xc0123450;
	void *q = (void *)0xc0123454;
	unsigned long value = 0;

	EXPECT_EQ(kfmt("%p", p), "(ptrval)");
	EXPECT_EQ(pointer_hash_value(p, &value), -EBUSY);

	// The initcall registers the key fill; the generator runs it once it is ready.
	EXPECT_EQ(pointer_hash_key_init(), 0);
	EXPECT_EQ(kfmt("%p", p), "(ptrval)");
	shim_rng_ready();

	const std::string hashed = kfmt("%p", p);
	ASSERT_EQ(hashed.size(), 8u);
	EXPECT_EQ(hashed.find_first_not_of("0123456789abcdef"), std::string::npos);
	EXPECT_NE(hashed, "c0123450");
	EXPECT_EQ(kfmt("%p", p), hashed);
	EXPECT_NE(kfmt("%p", q), hashed);
	ASSERT_EQ(pointer_hash_value(p, &value), 0);
	EXPECT_EQ(kfmt("%08lx", value), hashed);

	// The key the generator handed over (the shim's fixed pattern) drives SipHash-2-4.
	struct siphash_key key;
	u8 *bytes = reinterpret_cast<u8 *>(&key);
	for (unsigned int i = 0; i < sizeof(key); i++)
		bytes[i] = static_cast<u8>(0x5a + 37 * i);
	EXPECT_EQ(value, static_cast<unsigned long>(siphash_1u32(0xc0123450u, &key)));

	EXPECT_EQ(kfmt("%10p|", p), "  " + hashed + "|");
	EXPECT_EQ(kfmt("%p %p", nullptr, (void *)-22), "00000000 ffffffea");

	debug_boot_weak_hash = 1;
	EXPECT_EQ(kfmt("%p", p), kfmt("%08lx", 0xc0123450ul * 0x61C88647ul));
	debug_boot_weak_hash = 0;

	no_hash_pointers = true;
	EXPECT_EQ(kfmt("%p", p), "c0123450");
	// pointer_hash_value ignores the switches: it is what the hash gives.
	EXPECT_EQ(pointer_hash_value(p, &value), 0);
	EXPECT_EQ(kfmt("%08lx", value), hashed);
}

TEST_F(PointerHashTest, BootOptionMessages)
{
	struct row {
		const char *value;
		int mode;
		const char *message;
	} rows[] = {
		{ nullptr, HASH_MODE_AUTO, "\0014Hash pointers mode empty; falling back to auto.\n" },
		{ "auto", HASH_MODE_AUTO, "\0016Hash pointers mode set to auto.\n" },
		{ "never", HASH_MODE_NEVER, "\0016Hash pointers mode set to never.\n" },
		{ "always", HASH_MODE_ALWAYS, "\0016Hash pointers mode set to always.\n" },
		{ "alwaysx", HASH_MODE_ALWAYS, "\0016Hash pointers mode set to always.\n" },
		{ "neverever", HASH_MODE_NEVER, "\0016Hash pointers mode set to never.\n" },
		{ "bogus", HASH_MODE_AUTO, "\0014Unknown hash_pointers mode 'bogus' specified; assuming auto.\n" },
		{ "", HASH_MODE_AUTO, "\0014Unknown hash_pointers mode '' specified; assuming auto.\n" },
	};
	for (const row &r : rows) {
		shim_printk_clear();
		pointer_hash_mode = -1; // none of the modes, so each row shows what it sets
		std::string value = r.value ? r.value : "";
		EXPECT_EQ(hash_pointers_mode_parse(r.value ? value.data() : nullptr), 0);
		EXPECT_EQ(pointer_hash_mode, r.mode) << (r.value ? r.value : "(none)");
		EXPECT_EQ(shim_printk_text(), r.message);
	}

	shim_printk_clear();
	EXPECT_EQ(no_hash_pointers_enable(nullptr), 0);
	EXPECT_EQ(pointer_hash_mode, HASH_MODE_NEVER);
	EXPECT_EQ(shim_printk_text(), "\0016Hash pointers mode set to never.\n");

	shim_printk_clear();
	EXPECT_EQ(debug_boot_weak_hash_enable(nullptr), 0);
	EXPECT_EQ(debug_boot_weak_hash, 1);
	EXPECT_EQ(shim_printk_text(), "\0016debug_boot_weak_hash enabled\n");
}

const char notice[] =
	"\0014**********************************************************\n"
	"\0014**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n"
	"\0014**                                                      **\n"
	"\0014** This system shows unhashed kernel memory addresses   **\n"
	"\0014** via the console, logs, and other interfaces. This    **\n"
	"\0014** might reduce the security of your system.            **\n"
	"\0014**                                                      **\n"
	"\0014** If you see this message and you are not debugging    **\n"
	"\0014** the kernel, report this immediately to your system   **\n"
	"\0014** administrator!                                       **\n"
	"\0014**                                                      **\n"
	"\0014** Use hash_pointers=always to force this mode off      **\n"
	"\0014**                                                      **\n"
	"\0014**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n"
	"\0014**********************************************************\n";

TEST_F(PointerHashTest, FinalizeAndNotice)
{
	struct row {
		int mode;
		bool slab_debug;
		bool unhashed;
	} rows[] = {
		{ HASH_MODE_NEVER, false, true },
		{ HASH_MODE_NEVER, true, true },
		{ HASH_MODE_ALWAYS, true, false },
		{ HASH_MODE_ALWAYS, false, false },
		{ HASH_MODE_AUTO, true, true },
		{ HASH_MODE_AUTO, false, false },
	};
	for (const row &r : rows) {
		shim_printk_clear();
		pointer_hash_mode = r.mode;
		no_hash_pointers = !r.unhashed;
		pointer_hash_mode_finalize(r.slab_debug);
		EXPECT_EQ(no_hash_pointers, r.unhashed) << r.mode << r.slab_debug;
		EXPECT_EQ(shim_printk_text(), r.unhashed ? notice : "") << r.mode << r.slab_debug;
	}

	// "no_hash_pointers" on the command line, then the slab start-up.
	shim_printk_clear();
	no_hash_pointers_enable(nullptr);
	shim_printk_clear();
	pointer_hash_mode_finalize(false);
	EXPECT_EQ(shim_printk_text(), notice);
	EXPECT_EQ(kfmt("%p", (void *)0xc0001000), "c0001000");
}

} // namespace
