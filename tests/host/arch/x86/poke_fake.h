// Host stand-in for the text writers: writes land in test buffers and are counted.
#pragma once

#include <zantor/types.h>

#include <vector>

struct text_fake_write {
	u8 *addr;
	std::vector<u8> bytes;
};

extern int text_fake_early_writes;
extern int text_fake_syncs;
extern std::vector<text_fake_write> text_fake_live_writes;
void text_fake_reset(void);
