// String helpers that read a task's command line, a file's path or register a device-managed
// release. Built for host tests (with fakes of those services) until the process, file and
// device code provides them to the kernel.
#include <zantor/err.h>
#include <zantor/string.h>
#include <zantor/string_helpers.h>

// Provided by the process, file and device code.
size_t task_cmdline_read(struct task_struct *task, char *buffer, size_t length);
char *file_path(struct file *file, char *buffer, int size);
int __devm_add_action(struct device *dev, void (*action)(void *data), void *data, const char *name);

static constexpr size_t CMDLINE_BUFFER_SIZE = 4096;
static constexpr int FILE_PATH_BUFFER_SIZE = 4096 + 11;

char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp)
{
	char *buffer, *quoted;
	ssize_t res;

	buffer = (char *)kmalloc(CMDLINE_BUFFER_SIZE, GFP_KERNEL);
	if (!buffer)
		return nullptr;
	res = (ssize_t)task_cmdline_read(task, buffer, CMDLINE_BUFFER_SIZE - 1);
	buffer[res] = '\0';
	// The arguments are NUL-separated: trailing NULs go, the ones between become spaces.
	while (--res >= 0 && buffer[res] == '\0')
		;
	for (ssize_t i = 0; i <= res; i++) {
		if (buffer[i] == '\0')
			buffer[i] = ' ';
	}
	quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

char *kstrdup_quotable_file(struct file *file, gfp_t gfp)
{
	char *temp, *pathname;

	if (!file)
		return kstrdup("<unknown>", gfp);
	temp = (char *)kmalloc(FILE_PATH_BUFFER_SIZE, GFP_KERNEL);
	if (!temp)
		return kstrdup("<no_memory>", gfp);
	pathname = file_path(file, temp, FILE_PATH_BUFFER_SIZE);
	if (IS_ERR(pathname))
		pathname = kstrdup("<too_long>", gfp);
	else
		pathname = kstrdup_quotable(pathname, gfp);
	kfree(temp);
	return pathname;
}

struct strarray {
	char **array;
	size_t n;
};

static void devm_kfree_strarray(void *data)
{
	struct strarray *array = (struct strarray *)data;

	kfree_strarray(array->array, array->n);
	kfree(array);
}

char **devm_kasprintf_strarray(struct device *dev, const char *prefix, size_t n)
{
	struct strarray *ptr = (struct strarray *)kmalloc(sizeof(*ptr), GFP_KERNEL);

	if (!ptr)
		return (char **)ERR_PTR(-ENOMEM);
	ptr->array = kasprintf_strarray(GFP_KERNEL, prefix, n);
	if (!ptr->array) {
		kfree(ptr);
		return (char **)ERR_PTR(-ENOMEM);
	}
	ptr->n = n;
	if (__devm_add_action(dev, devm_kfree_strarray, ptr, "devm_kfree_strarray")) {
		devm_kfree_strarray(ptr);
		return (char **)ERR_PTR(-ENOMEM);
	}
	return ptr->array;
}
