// Writing a user namespace's id maps (once each) and its setgroups switch: the text form of the
// "uid_map", "gid_map", "projid_map" and "setgroups" files, parsed, checked against the writer's
// and the opener's privileges, mapped through the parent, and published extent count last.
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/seq_file.h>
#include <zantor/slab.h>
#include <zantor/sort.h>
#include <zantor/string.h>
#include <zantor/user_namespace.h>

static struct id_map *ns_map(struct user_namespace *ns, enum id_map_kind kind)
{
	switch (kind) {
	case ID_MAP_UID:
		return &ns->uid_map;
	case ID_MAP_GID:
		return &ns->gid_map;
	default:
		return &ns->projid_map;
	}
}

static struct id_extent *map_slot(struct id_map *map, u32 i)
{
	return map->nr_extents <= ID_MAP_INLINE_EXTENTS ? &map->extent[i] : &map->forward[i];
}

static bool ranges_overlap(u32 a, u32 b, u32 count_a, u32 count_b)
{
	const u32 last_a = a + count_a - 1, last_b = b + count_b - 1;

	return a <= last_b && b <= last_a;
}

static bool extent_overlaps(struct id_map *map, const struct id_extent *e)
{
	for (u32 i = 0; i < map->nr_extents; i++) {
		const struct id_extent *p = map_slot(map, i);
		if (ranges_overlap(p->first, e->first, p->count, e->count) ||
		    ranges_overlap(p->lower_first, e->lower_first, p->count, e->count))
			return true;
	}
	return false;
}

// Appends e to a map being built; the sixth extent moves the inline ones to an array.
static int map_append(struct id_map *map, const struct id_extent *e)
{
	if (map->nr_extents == ID_MAP_INLINE_EXTENTS) {
		struct id_extent *forward =
			(struct id_extent *)kmalloc_array(ID_MAP_MAX_EXTENTS, sizeof(*forward), GFP_KERNEL);
		if (!forward)
			return -ENOMEM;
		memcpy(forward, map->extent, sizeof(map->extent));
		map->forward = forward;
		map->reverse = nullptr;
	}
	map->nr_extents++;
	*map_slot(map, map->nr_extents - 1) = *e;
	return 0;
}

static void map_release_arrays(struct id_map *map)
{
	if (map->nr_extents > ID_MAP_INLINE_EXTENTS) {
		kfree(map->forward);
		kfree(map->reverse);
	}
	memset(map, 0, sizeof(*map));
}

static const char *skip_blanks(const char *s)
{
	while (*s == ' ' || *s == '\t')
		s++;
	return s;
}

// One unsigned 32-bit decimal at *s; false when none or when it does not fit.
static bool parse_u32(const char **s, u32 *out)
{
	const char *p = *s;
	u64 v = 0;

	if (!isdigit(*p))
		return false;
	while (isdigit(*p)) {
		v = v * 10 + (u64)(*p - '0');
		if (v > 0xffffffffull)
			return false;
		p++;
	}
	*s = p;
	*out = (u32)v;
	return true;
}

static int parse_line(const char *line, struct id_extent *e)
{
	const char *p = skip_blanks(line);

	if (!parse_u32(&p, &e->first))
		return -EINVAL;
	p = skip_blanks(p);
	if (!parse_u32(&p, &e->lower_first))
		return -EINVAL;
	p = skip_blanks(p);
	if (!parse_u32(&p, &e->count))
		return -EINVAL;
	return *skip_blanks(p) ? -EINVAL : 0;
}

static bool map_permitted(struct user_namespace *ns, enum id_map_kind kind,
			  const struct cred *opener, const struct id_map *map)
{
	if (kind == ID_MAP_UID) {
		for (u32 i = 0; i < map->nr_extents; i++) {
			const struct id_extent *e = map->nr_extents <= ID_MAP_INLINE_EXTENTS
							    ? &map->extent[i] : &map->forward[i];
			if (e->lower_first != 0)
				continue;
			// Mapping the parent's root needs the right to set file capabilities there.
			if (opener->user_ns == ns ? !ns->parent_could_setfcap
						  : cap_capable(opener, ns->parent, CAP_SET_FILE_CAPS,
								CAP_OPT_NONE) != 0)
				return false;
			break;
		}
	}
	if (map->nr_extents == 1 && map->extent[0].count == 1 && uid_eq(opener->euid, ns->owner)) {
		const u32 lower = map->extent[0].lower_first;
		if (kind == ID_MAP_UID && uid_eq(make_kuid(ns->parent, lower), opener->euid))
			return true;
		if (kind == ID_MAP_GID && !(ns->flags & USERNS_FLAG_SETGROUPS) &&
		    gid_eq(make_kgid(ns->parent, lower), opener->egid))
			return true;
	}
	if (kind == ID_MAP_PROJID)
		return true;
	const int cap = kind == ID_MAP_UID ? CAP_SET_USER_IDS : CAP_SET_GROUP_IDS;
	return ns_capable(ns->parent, cap) &&
	       cap_capable(opener, ns->parent, cap, CAP_OPT_NONE) == 0;
}

static int extent_cmp_first(const void *a, const void *b)
{
	const u32 x = ((const struct id_extent *)a)->first, y = ((const struct id_extent *)b)->first;
	return (x > y) - (x < y);
}

static int extent_cmp_lower(const void *a, const void *b)
{
	const u32 x = ((const struct id_extent *)a)->lower_first;
	const u32 y = ((const struct id_extent *)b)->lower_first;
	return (x > y) - (x < y);
}

// Under userns_state_lock: parses text into a new map, checks and installs it.
static int map_write_locked(struct user_namespace *ns, enum id_map_kind kind,
			    const struct cred *opener, char *text)
{
	struct id_map *map = ns_map(ns, kind);
	struct id_map new_map = {};
	int ret = -EPERM;

	if (map->nr_extents != 0)
		return -EPERM;
	if (kind != ID_MAP_PROJID && cap_capable(opener, ns, CAP_SYS_ADMIN, CAP_OPT_NONE) != 0)
		return -EPERM;

	ret = -EINVAL;
	for (char *pos = text; pos && *pos;) {
		char *next = strchr(pos, '\n');
		if (next)
			*next++ = '\0';
		struct id_extent e;
		if (parse_line(pos, &e))
			goto fail;
		if (e.first == 0xffffffffu || e.lower_first == 0xffffffffu)
			goto fail;
		if (e.first + e.count <= e.first || e.lower_first + e.count <= e.lower_first)
			goto fail;
		if (extent_overlaps(&new_map, &e))
			goto fail;
		if (new_map.nr_extents == ID_MAP_MAX_EXTENTS)
			goto fail;
		ret = map_append(&new_map, &e);
		if (ret)
			goto fail;
		ret = -EINVAL;
		pos = next;
	}
	if (new_map.nr_extents == 0)
		goto fail;

	ret = -EPERM;
	if (!map_permitted(ns, kind, opener, &new_map))
		goto fail;
	for (u32 i = 0; i < new_map.nr_extents; i++) {
		struct id_extent *e = map_slot(&new_map, i);
		const u32 lower = id_map_down(ns_map(ns->parent, kind), e->lower_first, e->count);
		if (lower == (u32)-1)
			goto fail;
		e->lower_first = lower;
	}
	if (new_map.nr_extents > ID_MAP_INLINE_EXTENTS) {
		ret = -ENOMEM;
		const size_t bytes = new_map.nr_extents * sizeof(struct id_extent);
		sort(new_map.forward, new_map.nr_extents, sizeof(struct id_extent), extent_cmp_first,
		     nullptr);
		new_map.reverse = (struct id_extent *)kmemdup(new_map.forward, bytes, GFP_KERNEL);
		if (!new_map.reverse)
			goto fail;
		sort(new_map.reverse, new_map.nr_extents, sizeof(struct id_extent), extent_cmp_lower,
		     nullptr);
		map->forward = new_map.forward;
		map->reverse = new_map.reverse;
	} else {
		memcpy(map->extent, new_map.extent, sizeof(map->extent));
	}
	// Readers run without the lock: the count is published after the extents.
	smp_store_release(&map->nr_extents, new_map.nr_extents);
	return 0;
fail:
	map_release_arrays(&new_map);
	return ret;
}

ssize_t userns_map_write_text(struct user_namespace *ns, enum id_map_kind kind,
			      const struct cred *opener, char *text, size_t count)
{
	// Only the namespace itself or its parent may write the maps; never the initial one's.
	if (!ns->parent || (opener->user_ns != ns && opener->user_ns != ns->parent))
		return -EPERM;
	mutex_lock(&userns_state_lock);
	int ret = map_write_locked(ns, kind, opener, text);
	mutex_unlock(&userns_state_lock);
	return ret ? ret : (ssize_t)count;
}

ssize_t userns_map_write(struct user_namespace *ns, enum id_map_kind kind,
			 const struct cred *opener, user_ptr<const char> buf, size_t count,
			 s64 *ppos)
{
	if (!ns->parent || (opener->user_ns != ns && opener->user_ns != ns->parent))
		return -EPERM;
	if (*ppos != 0 || count >= 4096)
		return -EINVAL;
	char *text = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	if (copy_from_user(text, buf, count)) {
		kfree(text);
		return -EFAULT;
	}
	text[count] = '\0';
	ssize_t ret = userns_map_write_text(ns, kind, opener, text, count);
	kfree(text);
	if (ret > 0)
		*ppos = (s64)count;
	return ret;
}

void userns_map_show(struct seq_file *m, struct user_namespace *ns, enum id_map_kind kind,
		     const struct cred *opener)
{
	// A reader inside the namespace itself sees the lower ids as its parent does.
	const struct user_namespace *view = opener->user_ns;
	if (view == ns && ns->parent)
		view = ns->parent;
	const struct id_map *map = ns_map(ns, kind);
	const u32 n = smp_load_acquire(&map->nr_extents);
	const struct id_extent *ext = n <= ID_MAP_INLINE_EXTENTS ? map->extent : map->forward;
	const struct id_map *view_map = ns_map(const_cast<struct user_namespace *>(view), kind);

	for (u32 i = 0; i < n; i++)
		seq_printf(m, "%10u %10u %10u\n", ext[i].first,
			   id_map_up(view_map, ext[i].lower_first, 1), ext[i].count);
}

void userns_setgroups_show(struct seq_file *m, struct user_namespace *ns)
{
	mutex_lock(&userns_state_lock);
	const bool allowed = ns->flags & USERNS_FLAG_SETGROUPS;
	mutex_unlock(&userns_state_lock);
	seq_printf(m, "%s\n", allowed ? "allow" : "deny");
}

ssize_t userns_setgroups_write_text(struct user_namespace *ns, const char *text, size_t count)
{
	bool allow;

	if (!strncmp(text, "allow", 5)) {
		allow = true;
		text += 5;
	} else if (!strncmp(text, "deny", 4)) {
		allow = false;
		text += 4;
	} else {
		return -EINVAL;
	}
	while (*text) {
		if (!isspace(*text++))
			return -EINVAL;
	}
	ssize_t ret = (ssize_t)count;
	mutex_lock(&userns_state_lock);
	if (allow) {
		// Once denied, setgroups can never be allowed again.
		if (!(ns->flags & USERNS_FLAG_SETGROUPS))
			ret = -EPERM;
	} else {
		// Denying after the gid map was written would not take effect for that map's users.
		if (ns->gid_map.nr_extents != 0)
			ret = -EPERM;
		else
			ns->flags &= ~USERNS_FLAG_SETGROUPS;
	}
	mutex_unlock(&userns_state_lock);
	return ret;
}

ssize_t userns_setgroups_write(struct user_namespace *ns, user_ptr<const char> buf, size_t count,
			       s64 *ppos)
{
	char text[8];

	if (*ppos != 0 || count >= sizeof(text))
		return -EINVAL;
	if (copy_from_user(text, buf, count))
		return -EFAULT;
	text[count] = '\0';
	ssize_t ret = userns_setgroups_write_text(ns, text, count);
	if (ret > 0)
		*ppos = (s64)count;
	return ret;
}
