// The flag-name tables of the memory subsystems, read by the formatter's %pG.
#pragma once

#include <zantor/types.h>

// {mask, name} pairs, ended by a null name.
struct flag_name {
	u32 mask;
	const char *name;
};

extern const struct flag_name pageflag_names[];
extern const struct flag_name gfpflag_names[];
extern const struct flag_name vmaflag_names[];

// The fields packed into a page's flags word, in this order: section, node, zone, lastcpupid,
// kasantag. A width of 0 means the field is absent from this build.
struct page_flag_field {
	int width;
	int shift;
	u32 mask;
	const char *name;
	u8 base; // 10: decimal; 16: "0x" hex
};

constexpr int PAGE_FLAG_FIELD_COUNT = 5;
extern const struct page_flag_field page_flag_fields[PAGE_FLAG_FIELD_COUNT];

// The low bits of the page flags word that hold flags; fields live above.
constexpr u32 PAGEFLAGS_MASK = 0x3fffff;
