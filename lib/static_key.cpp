// Static keys as run-time counters: switching a key on and off.
#include <zantor/bug.h>
#include <zantor/jump_label.h>

bool static_key_initialized;

void static_key_enable(struct static_key *key)
{
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()",
	     "static_key_enable", key);
	int count = static_key_count(key);
	if (count != 0) {
		WARN_ON_ONCE(count != 1);
		return;
	}
	atomic_set(&key->enabled, 1);
}

void static_key_disable(struct static_key *key)
{
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()",
	     "static_key_disable", key);
	int count = static_key_count(key);
	if (count != 1) {
		WARN_ON_ONCE(count != 0);
		return;
	}
	atomic_set(&key->enabled, 0);
}
