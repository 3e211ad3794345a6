// Host stand-in for the text writers: writes land in test buffers and are counted.
#pragma once

extern int text_fake_early_writes;
