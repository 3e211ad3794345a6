// Where the initial RAM disk lies (virtual addresses; 0 when there is none). The architecture
// set-up fills them; start-up may shorten or forget the disk.
#include "init_args.h"

unsigned long initrd_start, initrd_end;
bool initrd_below_start_ok;
