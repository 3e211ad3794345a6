// The user layouts of the uname calls built from a namespace's name record, the field store of
// the name setters, and the release string shown to programs that ask for the old numbering.
#include <zantor/ctype.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/utsname.h>

void uts_fill_old(const struct new_utsname *name, struct old_utsname *out)
{
	memcpy(out, name, sizeof(*out));
}

// Each short field keeps the first 8 bytes of its field; the ninth is always 0.
static void oldold_field(char *to, const char *from)
{
	memcpy(to, from, UTS_OLDOLD_FIELD_LEN - 1);
	to[UTS_OLDOLD_FIELD_LEN - 1] = 0;
}

void uts_fill_oldold(const struct new_utsname *name, struct oldold_utsname *out)
{
	oldold_field(out->sysname, name->sysname);
	oldold_field(out->nodename, name->nodename);
	oldold_field(out->release, name->release);
	oldold_field(out->version, name->version);
	oldold_field(out->machine, name->machine);
}

void uts_field_store(char *field, const char *bytes, size_t len)
{
	memcpy(field, bytes, len);
	memset(field + len, 0, UTS_FIELD_LEN - len);
}

// The second dot-separated number of release (0 when there is none).
static unsigned int release_second_number(const char *release)
{
	const char *p = release;
	unsigned int value = 0;

	while (isdigit((unsigned char)*p))
		p++;
	if (*p != '.')
		return 0;
	for (p++; isdigit((unsigned char)*p); p++)
		value = value * 10 + (unsigned int)(*p - '0');
	return value;
}

size_t uname_release_2_6(const char *release, char *buf, size_t size)
{
	const char *rest = release;
	unsigned int dots = 0;

	memset(buf, 0, UTS_FIELD_LEN);
	if (size == 0)
		return 0;
	if (size > UTS_FIELD_LEN)
		size = UTS_FIELD_LEN;
	for (; *rest; rest++) {
		if (*rest == '.' && ++dots >= 3)
			break;
		if (!isdigit((unsigned char)*rest) && *rest != '.')
			break;
	}
	(void)snprintf(buf, size, "2.6.%u%s", release_second_number(release) + 60, rest);
	return strlen(buf);
}
