// The memory figures of sysinfo in bytes: the page-sized unit is folded into the figures when
// they still fit 32 bits.
#include <zantor/resource.h>

void sysinfo_fold_unit(struct sysinfo *info)
{
	u32 *figures[] = { &info->totalram, &info->freeram, &info->sharedram, &info->bufferram,
			   &info->totalswap, &info->freeswap, &info->totalhigh, &info->freehigh };
	unsigned int shift = 0;
	u32 unit = info->mem_unit;
	u32 sum = info->totalram + info->totalswap;

	if (sum < info->totalram || sum < info->totalswap)
		return;
	// Each halving of the unit doubles the sum: the unit folds in only if the bytes fit.
	while (unit > 1) {
		if (sum & 0x80000000u)
			return;
		sum <<= 1;
		unit >>= 1;
		shift++;
	}
	for (u32 *figure : figures)
		*figure <<= shift;
	info->mem_unit = 1;
}
