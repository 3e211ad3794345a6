// Shrinker records until reclaim and the shrinker registry exist: they are made and freed, and
// registration only marks them live, so no callback runs yet.
#include <zantor/kasprintf.h>
#include <zantor/shrinker.h>

struct shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...)
{
	struct shrinker *s = (struct shrinker *)kzalloc(sizeof(*s), GFP_KERNEL);
	if (!s)
		return nullptr;
	va_list args;
	va_start(args, fmt);
	s->name = kvasprintf_const(GFP_KERNEL, fmt, args);
	va_end(args);
	if (!s->name) {
		kfree(s);
		return nullptr;
	}
	s->flags = flags | SHRINKER_DYNAMIC;
	s->seek_cost = SHRINKER_DEFAULT_SEEKS;
	INIT_LIST_HEAD(&s->registry_link);
	return s;
}

void shrinker_register(struct shrinker *s)
{
	refcount_set(&s->refcount, 1);
	s->flags |= SHRINKER_LIVE;
}

void shrinker_free(struct shrinker *s)
{
	if (!s)
		return;
	kfree_const(s->name);
	kfree(s);
}
