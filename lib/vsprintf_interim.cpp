// Interim stand-ins for the services the formatter's extensions and the sequence buffers read,
// until their owners land: each owner deletes its block here and provides the same interface.
// Until then no caller can hand the formatter a dentry, file, disk, clock, firmware node or
// path, so those stubs are never reached; the others give the behaviour the formatter expects
// before the owner exists.
#include <zantor/blkdev.h>
#include <zantor/clk.h>
#include <zantor/cred.h>
#include <zantor/dcache.h>
#include <zantor/err.h>
#include <zantor/fwnode.h>
#include <zantor/kallsyms.h>
#include <zantor/mm_flag_names.h>
#include <zantor/random.h>
#include <zantor/rng_ready.h>
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>
#include <zantor/time64.h>

// Symbol lookup (kernel log): no symbol tables yet, so every address takes the not-found form.
int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

// The lookup would be at address - 1; the not-found form still shows the address given.
int sprint_return_address(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_return_address_build_id(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

// The current task: weak, so that the boot task's definition takes over as soon as it is linked.
__weak struct task_struct *get_current(void)
{
	return nullptr;
}

// Random generator readiness: the generator never reports ready in this build, so registered
// work never runs (plain %p keeps printing "(ptrval)").
int run_when_rng_ready(struct rng_ready_callback *cb)
{
	(void)cb;
	return 0;
}

void get_random_bytes(void *buf, size_t len)
{
	u8 *p = static_cast<u8 *>(buf);
	for (size_t i = 0; i < len; i++)
		p[i] = static_cast<u8>(get_random_u32());
}

// Directory entries, files and paths (file-system layer).
struct dentry *dentry_parent(const struct dentry *dentry)
{
	return const_cast<struct dentry *>(dentry);
}

const char *dentry_name(const struct dentry *dentry)
{
	(void)dentry;
	return "";
}

struct dentry *file_dentry(const struct file *file)
{
	(void)file;
	return nullptr;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	(void)path;
	(void)buf;
	(void)buflen;
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

char *mangle_path(char *s, const char *p, const char *esc)
{
	(void)s;
	(void)p;
	(void)esc;
	return nullptr;
}

// Block devices.
struct disk_record *bdev_record_disk(const struct bdev_record *bdev)
{
	(void)bdev;
	return nullptr;
}

u8 bdev_record_partno(const struct bdev_record *bdev)
{
	(void)bdev;
	return 0;
}

const char *disk_record_name(const struct disk_record *disk)
{
	(void)disk;
	return nullptr;
}

// Clocks.
const char *__clk_get_name(const struct clk *clk)
{
	(void)clk;
	return nullptr;
}

// Firmware nodes (device model).
int fwnode_count_parents(const struct fwnode_handle *fwnode)
{
	(void)fwnode;
	return 0;
}

struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth)
{
	(void)fwnode;
	(void)depth;
	return nullptr;
}

const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	(void)fwnode;
	return nullptr;
}

const char *fwnode_name_prefix(const struct fwnode_handle *fwnode)
{
	(void)fwnode;
	return nullptr;
}

void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	(void)fwnode;
}

// Flag names (memory subsystems). The page and area tables are empty until their owners name
// them; the page flags word carries only the zone (2 bits at bit 30) in this build.
const struct flag_name pageflag_names[] = { { 0, nullptr } };
// Allocation flags: the common combinations first, so a word prints as "GFP_KERNEL|__GFP_ZERO"
// rather than as its single bits.
const struct flag_name gfpflag_names[] = {
	{ 0x1c24ca, "GFP_TRANSHUGE" },
	{ 0x1c20ca, "GFP_TRANSHUGE_LIGHT" },
	{ 0x100cca, "GFP_HIGHUSER_MOVABLE" },
	{ 0x100cc2, "GFP_HIGHUSER" },
	{ 0x100cc0, "GFP_USER" },
	{ 0x400cc0, "GFP_KERNEL_ACCOUNT" },
	{ 0xcc0, "GFP_KERNEL" },
	{ 0xc40, "GFP_NOFS" },
	{ 0x820, "GFP_ATOMIC" },
	{ 0xc00, "GFP_NOIO" },
	{ 0x2800, "GFP_NOWAIT" },
	{ 0x1, "GFP_DMA" },
	{ 0x4, "GFP_DMA32" },
	{ 0xc00, "__GFP_RECLAIM" },
	{ 0x1, "__GFP_DMA" },
	{ 0x2, "__GFP_HIGHMEM" },
	{ 0x4, "__GFP_DMA32" },
	{ 0x8, "__GFP_MOVABLE" },
	{ 0x10, "__GFP_RECLAIMABLE" },
	{ 0x20, "__GFP_HIGH" },
	{ 0x40, "__GFP_IO" },
	{ 0x80, "__GFP_FS" },
	{ 0x100, "__GFP_ZERO" },
	{ 0x400, "__GFP_DIRECT_RECLAIM" },
	{ 0x800, "__GFP_KSWAPD_RECLAIM" },
	{ 0x1000, "__GFP_WRITE" },
	{ 0x2000, "__GFP_NOWARN" },
	{ 0x4000, "__GFP_RETRY_MAYFAIL" },
	{ 0x8000, "__GFP_NOFAIL" },
	{ 0x10000, "__GFP_NORETRY" },
	{ 0x20000, "__GFP_MEMALLOC" },
	{ 0x40000, "__GFP_COMP" },
	{ 0x80000, "__GFP_NOMEMALLOC" },
	{ 0x100000, "__GFP_HARDWALL" },
	{ 0x200000, "__GFP_THISNODE" },
	{ 0x400000, "__GFP_ACCOUNT" },
	{ 0x800000, "__GFP_ZEROTAGS" },
	{ 0x1000000, "__GFP_NO_OBJ_EXT" },
	{ 0, nullptr },
};
const struct flag_name vmaflag_names[] = { { 0, nullptr } };

const struct page_flag_field page_flag_fields[PAGE_FLAG_FIELD_COUNT] = {
	{ 0, 0, 0, "section", 16 },
	{ 0, 0, 0, "node", 10 },
	{ 2, 30, 0x3, "zone", 10 },
	{ 0, 0, 0, "lastcpupid", 16 },
	{ 0, 0, 0, "kasantag", 16 },
};
