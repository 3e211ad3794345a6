// Translation between cache modes and the three attribute bits of a page-table entry (PWT, PCD,
// PAT). The attribute-table set-up rewrites both tables when it programs the processor.
#include <asm/page_types.h>
#include <zantor/bug.h>

static const u16 cachemode2protval_default[PCM_NUM] = {
	0x00, 0x10, 0x10, 0x18, 0x10, 0x10, 0x00, 0x00,
};
static const u8 protval2cachemode_default[8] = {
	PCM_WB, PCM_UC_MINUS, PCM_UC_MINUS, PCM_UC, PCM_WB, PCM_UC_MINUS, PCM_UC_MINUS, PCM_UC,
};

static u16 cachemode2protval_tbl[PCM_NUM] = {0x00, 0x10, 0x10, 0x18, 0x10, 0x10, 0x00, 0x00};
static u8 protval2cachemode_tbl[8] = {
	PCM_WB, PCM_UC_MINUS, PCM_UC_MINUS, PCM_UC, PCM_WB, PCM_UC_MINUS, PCM_UC_MINUS, PCM_UC,
};

u32 cachemode2protval(enum page_cache_mode mode)
{
	if (mode == PCM_WB || (unsigned int)mode >= PCM_NUM)
		return 0;
	return cachemode2protval_tbl[mode];
}

// The table index is PAT << 2 | PCD << 1 | PWT: bit 7 moves down to bit 2, bits 3-4 to bits 0-1.
enum page_cache_mode pgprot2cachemode(u32 prot)
{
	u32 bits = prot & _PAGE_CACHE_MASK;
	if (!bits)
		return PCM_WB;
	return (enum page_cache_mode)protval2cachemode_tbl[((bits >> 5) | ((bits >> 3) & 3)) & 7];
}

void cachemode_table_update(unsigned int index, enum page_cache_mode mode)
{
	BUG_ON(index > 7 || (index == 0 && mode != PCM_WB));
	protval2cachemode_tbl[index] = (u8)mode;
	u32 bits = ((index & 1) ? _PAGE_PWT : 0) | ((index & 2) ? _PAGE_PCD : 0) | ((index & 4) ? _PAGE_PAT : 0);
	cachemode2protval_tbl[mode] = (u16)bits;
}

bool cachemode_wp_capable(void)
{
	return pgprot2cachemode(cachemode2protval(PCM_WP)) == PCM_WP;
}

void cachemode_tables_reset(void)
{
	for (unsigned int i = 0; i < PCM_NUM; i++)
		cachemode2protval_tbl[i] = cachemode2protval_default[i];
	for (unsigned int i = 0; i < 8; i++)
		protval2cachemode_tbl[i] = protval2cachemode_default[i];
}
