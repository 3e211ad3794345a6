// Host fakes of the formatter's neighbours (see format_shim.h).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <vector>

#include <zantor/blkdev.h>
#include <zantor/clk.h>
#include <zantor/cred.h>
#include <zantor/dcache.h>
#include <zantor/err.h>
#include <zantor/fwnode.h>
#include <zantor/kallsyms.h>
#include <zantor/mm_flag_names.h>
#include <zantor/rng_ready.h>
#include <zantor/seq_file.h>

#include "format_shim.h"

static bool task_has_syslog;
static struct cred task_cred;
static const shim_symbol *symbols;
static size_t symbol_count;
static std::vector<rng_ready_callback *> rng_waiters;
static bool rng_is_ready;
static std::string seq_text;
static size_t seq_limit = 1 << 20;

void shim_format_reset()
{
	task_has_syslog = false;
	task_cred = {};
	symbols = nullptr;
	symbol_count = 0;
}

void shim_set_capability(bool has_syslog)
{
	task_has_syslog = has_syslog;
}

void shim_set_ids(u32 uid, u32 gid, u32 euid, u32 egid)
{
	task_cred = {};
	task_cred.uid = uid;
	task_cred.gid = gid;
	task_cred.euid = euid;
	task_cred.egid = egid;
}

// Weak, so that a fuller task fake elsewhere in the shim takes over. The task record stays
// opaque here: zeroed room that reads as an empty task.
__attribute__((weak)) struct task_struct *get_current(void)
{
	alignas(16) static unsigned char the_task[512];
	return reinterpret_cast<struct task_struct *>(the_task);
}

__attribute__((weak)) const struct cred *current_cred(void)
{
	return &task_cred;
}

__attribute__((weak)) bool has_capability_noaudit(struct task_struct *task, int cap)
{
	return task == get_current() && cap == CAP_SYSLOG && task_has_syslog;
}

void shim_set_symbols(const shim_symbol *table, size_t count)
{
	symbols = table;
	symbol_count = count;
}

static int symbol_text(char *buffer, unsigned long address, unsigned long lookup, bool offset,
		       bool build_id)
{
	for (size_t i = 0; i < symbol_count; i++) {
		const shim_symbol &s = symbols[i];
		if (lookup < s.address || lookup - s.address >= s.size)
			continue;
		int n;
		if (offset)
			n = snprintf(buffer, KSYM_SYMBOL_LEN, "%s+0x%lx/0x%lx", s.name,
				     address - s.address, s.size);
		else
			n = snprintf(buffer, KSYM_SYMBOL_LEN, "%s", s.name);
		if (build_id)
			n += snprintf(buffer + n, KSYM_SYMBOL_LEN - n, " [build-id]");
		return n;
	}
	return snprintf(buffer, KSYM_SYMBOL_LEN, "0x%lx", address);
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, address, true, false);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, address, false, false);
}

int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, address, true, true);
}

int sprint_return_address(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, address - 1, true, false);
}

int sprint_return_address_build_id(char *buffer, unsigned long address)
{
	return symbol_text(buffer, address, address - 1, true, true);
}

struct dentry *dentry_parent(const struct dentry *d)
{
	return d->parent;
}

const char *dentry_name(const struct dentry *d)
{
	return d->name;
}

struct dentry *file_dentry(const struct file *f)
{
	return f->dentry;
}

struct disk_record *bdev_record_disk(const struct bdev_record *bdev)
{
	return bdev->disk;
}

u8 bdev_record_partno(const struct bdev_record *bdev)
{
	return bdev->partno;
}

const char *disk_record_name(const struct disk_record *disk)
{
	return disk->name;
}

const char *__clk_get_name(const struct clk *clk)
{
	return clk->name;
}

int fwnode_count_parents(const struct fwnode_handle *node)
{
	int n = 0;
	for (const fwnode_handle *p = node->parent; p; p = p->parent)
		n++;
	return n;
}

struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *node, unsigned int depth)
{
	for (; node && depth; depth--)
		node = node->parent;
	if (node)
		node->refs++;
	return node;
}

const char *fwnode_get_name(const struct fwnode_handle *node)
{
	return node ? node->name : nullptr;
}

const char *fwnode_name_prefix(const struct fwnode_handle *node)
{
	return node ? node->prefix : nullptr;
}

void fwnode_handle_put(struct fwnode_handle *node)
{
	if (node)
		node->refs--;
}

int run_when_rng_ready(struct rng_ready_callback *cb)
{
	if (rng_is_ready)
		cb->func(cb);
	else
		rng_waiters.push_back(cb);
	return 0;
}

void shim_rng_ready()
{
	rng_is_ready = true;
	for (rng_ready_callback *cb : rng_waiters)
		cb->func(cb);
	rng_waiters.clear();
}

void get_random_bytes(void *buf, size_t len)
{
	u8 *p = static_cast<u8 *>(buf);
	for (size_t i = 0; i < len; i++)
		p[i] = static_cast<u8>(0x5a + 37 * i);
}

// A small page-flag table in the usual style; the fields word holds only the zone.
const struct flag_name pageflag_names[] = {
	{ 0x1, "locked" },
	{ 0x4, "referenced" },
	{ 0x8, "uptodate" },
	{ 0x10, "dirty" },
	{ 0x20, "lru" },
	{ 0, nullptr },
};

const struct flag_name gfpflag_names[] = {
	{ 0xcc0, "GFP_KERNEL" },
	{ 0x100, "__GFP_ZERO" },
	{ 0x2000, "__GFP_NOWARN" },
	{ 0, nullptr },
};

const struct flag_name vmaflag_names[] = {
	{ 0x1, "read" },
	{ 0x2, "write" },
	{ 0x4, "exec" },
	{ 0, nullptr },
};

const struct page_flag_field page_flag_fields[PAGE_FLAG_FIELD_COUNT] = {
	{ 0, 0, 0, "section", 16 },
	{ 0, 0, 0, "node", 10 },
	{ 2, 30, 0x3, "zone", 10 },
	{ 0, 0, 0, "lastcpupid", 16 },
	{ 0, 0, 0, "kasantag", 16 },
};

char *d_path(const struct path *path, char *buf, int buflen)
{
	const size_t len = strlen(path->text);
	if (static_cast<size_t>(buflen) < len + 1)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
	char *start = buf + buflen - len - 1;
	memcpy(start, path->text, len + 1);
	return start;
}

// Octal escapes of the characters in esc, written from s while they stay before p.
char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		const char c = *p++;
		if (!c)
			return s;
		if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = static_cast<char>('0' + ((c & 0300) >> 6));
			*s++ = static_cast<char>('0' + ((c & 070) >> 3));
			*s++ = static_cast<char>('0' + (c & 07));
		}
	}
	return nullptr;
}

const std::string &shim_seq_file_text()
{
	return seq_text;
}

void shim_seq_file_reset(size_t limit)
{
	seq_text.clear();
	seq_limit = limit;
}

int seq_write(struct seq_file *m, const void *data, size_t len)
{
	(void)m;
	if (len > seq_limit)
		return -1;
	seq_text.append(static_cast<const char *>(data), len);
	return 0;
}

// The printing calls format through the kernel's formatter (declared here: its header would
// bring the kernel's string names into this libc file) into the recording seq_write.
namespace zk {
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
}

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char buf[256];
	va_list args;
	va_start(args, fmt);
	int n = zk::vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (n > 0)
		(void)seq_write(m, buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
}

void seq_putc(struct seq_file *m, char c)
{
	(void)seq_write(m, &c, 1);
}

void seq_puts(struct seq_file *m, const char *s)
{
	(void)seq_write(m, s, strlen(s));
}
