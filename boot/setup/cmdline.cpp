// The kernel command line as the setup code sees it: through FS, within the 64 KiB window that
// starts at command_line_address rounded down to 16 bytes. Real mode reaches only the first MiB.
#include "boot.h"
#include "cmdline_scan.h"

constexpr u32 REAL_MODE_LIMIT = 0x100000;

// Points FS at the line; returns the offset of its first byte, or -1 without a readable line.
static int cmdline_window(u32 *limit)
{
	u32 ptr = boot_params.hdr.command_line_address;

	if (!ptr || ptr >= REAL_MODE_LIMIT)
		return -1;
	set_fs(static_cast<u16>(ptr >> 4));
	*limit = 0x10000 - (ptr & 0xf);
	return static_cast<int>(ptr & 0xf);
}

int cmdline_find_option(const char *name, char *buf, int size)
{
	u32 limit;
	int start = cmdline_window(&limit);

	if (start < 0) {
		if (size > 0)
			buf[0] = '\0';
		return -1;
	}
	return cmdline_option_value([start](u32 i) { return rdfs8(static_cast<u16>(start + i)); },
				    limit, name, buf, size);
}

bool cmdline_has_word(const char *name)
{
	u32 ptr = boot_params.hdr.command_line_address;
	u32 limit;
	int start = cmdline_window(&limit);

	// A line we cannot read might hold the word: assume it does.
	if (ptr >= REAL_MODE_LIMIT)
		return true;
	if (start < 0)
		return false;
	return cmdline_word_position([start](u32 i) { return rdfs8(static_cast<u16>(start + i)); },
				     limit, name) > 0;
}
