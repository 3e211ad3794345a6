// Start-up test cases: the first program's arguments and environment, and the image's build
// ID (printed so that the harness can compare it with the linked file's note).
#include <zantor/buildid.h>
#include <zantor/printk.h>
#include <zantor/string.h>

#include "../../init/init_args.h"
#include "boottest.h"

// Matches the vector against the expected strings, in order, up to its terminator.
static bool vector_equal(const char *const *vec, const char *const *expected, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		if (!vec[i] || strcmp(vec[i], expected[i]) != 0)
			return false;
	}
	return vec[n] == nullptr;
}

// The boot that runs this case ends its line with "splash foo=bar -- single x=1".
static void boottest_init_words(const char *name)
{
	static const char *const argv[] = { "init", "splash", "single", "x=1" };
	static const char *const envp[] = { "HOME=/", "TERM=orvik", "foo=bar" };

	if (!vector_equal(init_argv, argv, 4))
		boottest_fail(name, "argv is not init, splash, single, x=1");
	else if (!vector_equal(init_envp, envp, 3))
		boottest_fail(name, "envp is not HOME=/, TERM=orvik, foo=bar");
	else
		boottest_pass(name);
}
BOOTTEST_CASE(init_words, "init-words", boottest_init_words, 0);

static void boottest_build_id(const char *name)
{
	char hex[2 * BUILD_ID_SIZE_MAX + 1];

	if (vmlinux_build_id_len != BUILD_ID_SIZE_MAX) {
		boottest_fail(name, "build ID length %u", vmlinux_build_id_len);
		return;
	}
	for (unsigned int i = 0; i < BUILD_ID_SIZE_MAX; i++) {
		hex[2 * i] = "0123456789abcdef"[vmlinux_build_id[i] >> 4];
		hex[2 * i + 1] = "0123456789abcdef"[vmlinux_build_id[i] & 15];
	}
	hex[2 * BUILD_ID_SIZE_MAX] = '\0';
	pr_info("boottest: build-id %s\n", hex);
	boottest_pass(name);
}
BOOTTEST_CASE(build_id, "build-id", boottest_build_id, 0);
