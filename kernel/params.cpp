// Typed parameters: the parser that sets them from a command line, and the set and get
// operations of every parameter type (numbers, booleans, strings, arrays).
#include <zantor/bootmem.h>
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/kstrtox.h>
#include <zantor/list.h>
#include <zantor/moduleparam.h>
#include <zantor/mutex.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/security.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/cmdline.h>

constexpr size_t PARAM_PAGE_SIZE = 4096;
constexpr size_t CHARP_MAX = 1024;

// Built-in parameters change under this lock. Start-up runs in one context, so contention
// means a caller forgot to unlock: a bug, not a wait.
static DEFINE_MUTEX(param_lock);

void kernel_param_lock(struct module *mod)
{
	(void)mod;
	BUG_ON(!mutex_trylock(&param_lock));
}

void kernel_param_unlock(struct module *mod)
{
	(void)mod;
	mutex_unlock(&param_lock);
}

static char dash_to_underscore(char c)
{
	return c == '-' ? '_' : c;
}

bool param_name_equal_n(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (dash_to_underscore(a[i]) != dash_to_underscore(b[i]))
			return false;
	}
	return true;
}

bool param_name_equal(const char *a, const char *b)
{
	size_t alen = strlen(a);
	return alen == strlen(b) && param_name_equal_n(a, b, alen + 1);
}

static int param_parse_one(char *param, char *val, const char *doing,
			   const struct param_entry *params, unsigned int num, s16 min_level,
			   s16 max_level, void *arg, param_unknown_fn unknown)
{
	for (unsigned int i = 0; i < num; i++) {
		const struct param_entry *kp = &params[i];
		if (!param_name_equal(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !(kp->ops->flags & PARAM_OPS_FL_NOARG))
			return -EINVAL;
		kernel_param_lock(kp->mod);
		int err;
		if ((kp->flags & PARAM_FL_HWPARAM) && security_locked_down(LOCKDOWN_MODULE_PARAMETERS)) {
			err = -EPERM;
		} else {
			if (kp->flags & PARAM_FL_UNSAFE) {
				pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
				add_taint(TAINT_USER, LOCKDEP_STILL_OK);
			}
			err = kp->ops->set(val, kp);
		}
		kernel_param_unlock(kp->mod);
		return err;
	}
	if (unknown)
		return unknown(param, val, doing, arg);
	return -ENOENT;
}

char *param_args_parse(const char *doing, char *args, const struct param_entry *params,
		       unsigned int num, s16 min_level, s16 max_level, void *arg,
		       param_unknown_fn unknown)
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);
	while (*args) {
		args = next_arg(args, &param, &val);
		if (!val && strcmp(param, "--") == 0)
			return err ?: args;

		bool irq_was_disabled = irqs_disabled();
		int ret = param_parse_one(param, val, doing, params, num, min_level, max_level, arg,
					  unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = (char *)ERR_PTR(ret);
	}
	return err;
}

// Numbers: base 0 (decimal, "0x" hex, "0" octal), the whole text must parse.
#define PARAM_NUMBER(name, type, format, strtox)                                   \
	int param_set_##name(const char *val, const struct param_entry *kp)         \
	{                                                                           \
		return strtox(val, 0, (type *)kp->arg);                             \
	}                                                                           \
	int param_get_##name(char *buffer, const struct param_entry *kp)            \
	{                                                                           \
		return scnprintf(buffer, PARAM_PAGE_SIZE, format "\n", *(type *)kp->arg); \
	}                                                                           \
	const struct param_type_ops param_ops_##name = {                            \
		0, param_set_##name, param_get_##name, nullptr                      \
	};

PARAM_NUMBER(byte, unsigned char, "%hhu", kstrtou8)
PARAM_NUMBER(short, short, "%hi", kstrtos16)
PARAM_NUMBER(ushort, unsigned short, "%hu", kstrtou16)
PARAM_NUMBER(int, int, "%i", kstrtoint)
PARAM_NUMBER(uint, unsigned int, "%u", kstrtouint)
PARAM_NUMBER(long, long, "%li", kstrtol)
PARAM_NUMBER(ulong, unsigned long, "%lu", kstrtoul)
PARAM_NUMBER(ullong, unsigned long long, "%llu", kstrtoull)
PARAM_NUMBER(hexint, unsigned int, "%#08x", kstrtouint)

int param_set_uint_minmax(const char *val, const struct param_entry *kp, unsigned int min,
			  unsigned int max)
{
	unsigned int num;

	if (!val)
		return -EINVAL;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*(unsigned int *)kp->arg = num;
	return 0;
}

// Strings copied after slab comes up: each block is a list link followed by the text, so a
// later set can tell its own copies from command-line text and static defaults.
struct param_charp_block {
	struct list_head list;
	char text[];
};
static_assert(sizeof(struct param_charp_block) == 8);

static LIST_HEAD(param_charp_list);
static DEFINE_SPINLOCK(param_charp_lock);

static void param_charp_release(char *text)
{
	struct param_charp_block *block, *found = nullptr;

	if (!text)
		return;
	spin_lock(&param_charp_lock);
	list_for_each_entry(block, &param_charp_list, list) {
		if (block->text == text) {
			list_del(&block->list);
			found = block;
			break;
		}
	}
	spin_unlock(&param_charp_lock);
	kfree(found);
}

int param_set_charp(const char *val, const struct param_entry *kp)
{
	size_t len = strnlen(val, CHARP_MAX + 1);

	if (len > CHARP_MAX) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	param_charp_release(*(char **)kp->arg);
	if (!slab_available()) {
		// Points into the command line, which lives for the life of the system.
		*(const char **)kp->arg = val;
		return 0;
	}
	struct param_charp_block *block =
		(struct param_charp_block *)kmalloc(sizeof(*block) + len + 1, GFP_KERNEL);
	if (!block) {
		*(char **)kp->arg = nullptr;
		return -ENOMEM;
	}
	memcpy(block->text, val, len + 1);
	spin_lock(&param_charp_lock);
	list_add(&block->list, &param_charp_list);
	spin_unlock(&param_charp_lock);
	*(char **)kp->arg = block->text;
	return 0;
}

int param_get_charp(char *buffer, const struct param_entry *kp)
{
	return scnprintf(buffer, PARAM_PAGE_SIZE, "%s\n", *(const char **)kp->arg);
}

void param_free_charp(void *arg)
{
	param_charp_release(*(char **)arg);
}

const struct param_type_ops param_ops_charp = {
	0, param_set_charp, param_get_charp, param_free_charp
};

int param_set_copystring(const char *val, const struct param_entry *kp)
{
	const struct param_string_buffer *str = kp->str;
	size_t len = strnlen(val, str->maxlen);

	if (len + 1 > str->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, str->maxlen - 1);
		return -ENOSPC;
	}
	memcpy(str->string, val, len + 1);
	return 0;
}

int param_get_string(char *buffer, const struct param_entry *kp)
{
	return scnprintf(buffer, PARAM_PAGE_SIZE, "%s\n", kp->str->string);
}

const struct param_type_ops param_ops_string = {
	0, param_set_copystring, param_get_string, nullptr
};

// Booleans: no value means "1".
int param_set_bool(const char *val, const struct param_entry *kp)
{
	return kstrtobool(val ?: "1", (bool *)kp->arg);
}

int param_get_bool(char *buffer, const struct param_entry *kp)
{
	return scnprintf(buffer, PARAM_PAGE_SIZE, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

const struct param_type_ops param_ops_bool = {
	PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool, nullptr
};

int param_set_bool_enable_only(const char *val, const struct param_entry *kp)
{
	bool value;
	bool *target = (bool *)kp->arg;

	int ret = kstrtobool(val ?: "1", &value);
	if (ret)
		return ret;
	if (value) {
		*target = true;
		return 0;
	}
	return *target ? -EROFS : 0;
}

const struct param_type_ops param_ops_bool_enable_only = {
	PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool, nullptr
};

int param_set_invbool(const char *val, const struct param_entry *kp)
{
	bool value;

	int ret = kstrtobool(val ?: "1", &value);
	if (ret == 0)
		*(bool *)kp->arg = !value;
	return ret;
}

int param_get_invbool(char *buffer, const struct param_entry *kp)
{
	return scnprintf(buffer, PARAM_PAGE_SIZE, "%c\n", *(bool *)kp->arg ? 'N' : 'Y');
}

const struct param_type_ops param_ops_invbool = {
	0, param_set_invbool, param_get_invbool, nullptr
};

int param_set_bint(const char *val, const struct param_entry *kp)
{
	bool value;

	int ret = kstrtobool(val ?: "1", &value);
	if (ret == 0)
		*(int *)kp->arg = value;
	return ret;
}

const struct param_type_ops param_ops_bint = {
	PARAM_OPS_FL_NOARG, param_set_bint, param_get_int, nullptr
};

// Arrays: each element goes through the element type with a temporary record that carries
// only the array's name and level.
static void param_array_lock_check(void)
{
	BUG_ON(!mutex_is_locked(&param_lock));
}

static int array_param_set(const char *val, const struct param_entry *kp)
{
	const struct param_array_desc *arr = kp->arr;
	u32 scratch;
	u32 *num = arr->num ?: &scratch;
	struct param_entry elem_kp = { kp->name, nullptr, arr->ops, 0, kp->level, 0, { nullptr } };
	char buf[CHARP_MAX + 1];

	param_array_lock_check();
	*num = 0;
	if (arr->max == 0) {
		pr_err("%s: can only take %i arguments\n", kp->name, (int)arr->max);
		return -EINVAL;
	}
	// Elements are cut at commas; the element parsers need terminated text, so each piece is
	// copied out (values come from a line of at most 2,047 characters).
	const char *p = val ?: "";
	for (;;) {
		const char *comma = strchrnul(p, ',');
		size_t len = (size_t)(comma - p);
		if (len >= sizeof(buf))
			return -ENOSPC;
		memcpy(buf, p, len);
		buf[len] = '\0';
		elem_kp.arg = (char *)arr->elem + (size_t)*num * arr->elemsize;
		int ret = arr->ops->set(buf, &elem_kp);
		if (ret)
			return ret;
		(*num)++;
		if (*comma != ',')
			return 0;
		if (*num == arr->max) {
			pr_err("%s: can only take %i arguments\n", kp->name, (int)arr->max);
			return -EINVAL;
		}
		p = comma + 1;
	}
}

static int array_param_get(char *buffer, const struct param_entry *kp)
{
	const struct param_array_desc *arr = kp->arr;
	u32 count = arr->num ? *arr->num : arr->max;
	struct param_entry elem_kp = { kp->name, nullptr, arr->ops, 0, kp->level, 0, { nullptr } };
	int off = 0;

	param_array_lock_check();
	for (u32 i = 0; i < count; i++) {
		// The previous element's newline becomes the separator.
		if (i && off)
			buffer[off - 1] = ',';
		elem_kp.arg = (char *)arr->elem + (size_t)i * arr->elemsize;
		int ret = arr->ops->get(buffer + off, &elem_kp);
		if (ret < 0)
			return ret;
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}

static void array_param_free(void *arg)
{
	const struct param_array_desc *arr = (const struct param_array_desc *)arg;
	u32 count = arr->num ? *arr->num : arr->max;

	if (!arr->ops->free)
		return;
	for (u32 i = 0; i < count; i++)
		arr->ops->free((char *)arr->elem + (size_t)i * arr->elemsize);
}

const struct param_type_ops param_array_ops = {
	0, array_param_set, array_param_get, array_param_free
};
