// Union-find sets: root search with path splitting, union by rank.
#include <zantor/union_find.h>

struct uf_member *uf_find_root(struct uf_member *m)
{
	while (m->parent != m) {
		struct uf_member *parent = m->parent;
		m->parent = parent->parent;  // every member on the path skips a level
		m = parent;
	}
	return m;
}

void uf_merge(struct uf_member *a, struct uf_member *b)
{
	struct uf_member *ra = uf_find_root(a);
	struct uf_member *rb = uf_find_root(b);

	if (ra == rb)
		return;
	if (ra->rank < rb->rank) {
		ra->parent = rb;
	} else {
		rb->parent = ra;
		if (ra->rank == rb->rank)
			ra->rank++;
	}
}
