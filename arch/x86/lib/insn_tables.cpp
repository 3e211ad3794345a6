// The decoder's attribute tables, built at compile time from the opcode-map text
// (x86-opcode-map.inc), and the lookups over them.
#include <asm/insn.h>

namespace {

constexpr char opcode_map_text[] =
#include "x86-opcode-map.inc"
	;

constexpr int NR_VARIANTS = 4;   // base, 66, F3, F2
constexpr int NR_GROUPS = 32;
constexpr int FIRST_VEX_MAP = 2, LAST_VEX_MAP = 3;  // map 1 is the 0F escape
constexpr int FIRST_XOP_MAP = 8, LAST_XOP_MAP = 10;

struct attr_tables {
	opcode_attr primary[256];
	opcode_attr escape[3][NR_VARIANTS][256];
	bool escape_present[3][NR_VARIANTS];
	opcode_attr group[NR_GROUPS][NR_VARIANTS][8];
	bool group_present[NR_GROUPS][NR_VARIANTS];
	opcode_attr vex[LAST_VEX_MAP - FIRST_VEX_MAP + 1][NR_VARIANTS][256];
	bool vex_present[LAST_VEX_MAP - FIRST_VEX_MAP + 1][NR_VARIANTS];
	opcode_attr xop[LAST_XOP_MAP - FIRST_XOP_MAP + 1][256];
	bool xop_present[LAST_XOP_MAP - FIRST_XOP_MAP + 1];
};

// Reached only from a malformed map: not constexpr, so the build stops at the faulty line.
void opcode_map_error(const char *) {}

struct map_cursor {
	const char *p;
};

constexpr bool is_space(char c) { return c == ' ' || c == '\t'; }

constexpr void skip_spaces(map_cursor &c)
{
	while (is_space(*c.p))
		c.p++;
}

// The next word on the line: letters, digits and '-'; stops at ':' and blanks.
constexpr int next_word(map_cursor &c, char *out, int max)
{
	skip_spaces(c);
	int n = 0;
	while (*c.p && *c.p != '\n' && *c.p != ':' && !is_space(*c.p)) {
		if (n + 1 >= max)
			opcode_map_error("word too long");
		out[n++] = *c.p++;
	}
	out[n] = 0;
	return n;
}

constexpr bool word_is(const char *w, const char *lit)
{
	while (*w && *w == *lit) {
		w++;
		lit++;
	}
	return *w == 0 && *lit == 0;
}

constexpr bool word_starts(const char *w, const char *lit, const char **rest)
{
	while (*lit && *w == *lit) {
		w++;
		lit++;
	}
	if (*lit)
		return false;
	*rest = w;
	return true;
}

constexpr int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	opcode_map_error("bad hex digit");
	return 0;
}

constexpr int parse_number(const char *s, int base)
{
	int v = 0;
	if (!*s)
		opcode_map_error("empty number");
	for (; *s; s++)
		v = v * base + hex_digit(*s);
	return v;
}

constexpr int variant_of(const char *w)
{
	if (!*w)
		return 0;
	if (word_is(w, "66"))
		return 1;
	if (word_is(w, "f3"))
		return 2;
	if (word_is(w, "f2"))
		return 3;
	opcode_map_error("bad prefix variant");
	return 0;
}

constexpr opcode_attr attr_word(const char *w)
{
	const char *rest = nullptr;
	if (word_is(w, "-"))
		return 0;
	if (word_is(w, "modrm"))
		return INAT_MODRM;
	if (word_is(w, "ib"))
		return INAT_IMM_BYTE << INAT_IMM_SHIFT;
	if (word_is(w, "iw"))
		return INAT_IMM_WORD << INAT_IMM_SHIFT;
	if (word_is(w, "id"))
		return INAT_IMM_DWORD << INAT_IMM_SHIFT;
	if (word_is(w, "iq"))
		return INAT_IMM_QWORD << INAT_IMM_SHIFT;
	if (word_is(w, "ap"))
		return INAT_IMM_PTR << INAT_IMM_SHIFT;
	if (word_is(w, "iz"))
		return INAT_IMM_VWORD32 << INAT_IMM_SHIFT;
	if (word_is(w, "iv"))
		return INAT_IMM_VWORD << INAT_IMM_SHIFT;
	if (word_is(w, "moffs"))
		return INAT_MOFFSET;
	if (word_is(w, "ib2"))
		return INAT_SCNDIMM;
	if (word_is(w, "d64"))
		return INAT_FORCE64;
	if (word_is(w, "i64"))
		return INAT_INV64;
	if (word_is(w, "vari"))
		return INAT_VARIANT;
	if (word_is(w, "vex"))
		return INAT_VEXOK;
	if (word_is(w, "vexonly"))
		return INAT_VEXOK | INAT_VEXONLY;
	if (word_is(w, "evexonly"))
		return INAT_VEXOK | INAT_EVEXONLY;
	if (word_is(w, "norex2"))
		return INAT_NO_REX2;
	if (word_is(w, "w0sz16"))
		return INAT_OPSIZE16_VEX66;
	if (word_is(w, "esc1"))
		return 1u << INAT_ESC_SHIFT;
	if (word_is(w, "esc2"))
		return 2u << INAT_ESC_SHIFT;
	if (word_is(w, "esc3"))
		return 3u << INAT_ESC_SHIFT;
	if (word_starts(w, "grp", &rest)) {
		int id = parse_number(rest, 10);
		if (id < 1 || id >= NR_GROUPS)
			opcode_map_error("bad group id");
		return (opcode_attr)id << INAT_GRP_SHIFT;
	}
	if (word_starts(w, "pfx", &rest)) {
		int id = parse_number(rest, 10);
		if (id < 1 || id > (int)INAT_PFX_XOP)
			opcode_map_error("bad prefix id");
		return (opcode_attr)id;
	}
	opcode_map_error("unknown attribute word");
	return 0;
}

// Where the lines of the current table go: `count` tables of `size` entries.
struct table_target {
	opcode_attr *tables[NR_VARIANTS];
	int count;
	int size;
};

constexpr table_target select_table(attr_tables &t, map_cursor &c)
{
	char kind[16] = {}, num[16] = {}, var[16] = {};
	table_target target = {};
	next_word(c, kind, sizeof(kind));
	target.count = 1;
	target.size = 256;
	if (word_is(kind, "byte")) {
		target.tables[0] = t.primary;
		return target;
	}
	const char *rest = nullptr;
	if (word_starts(kind, "esc", &rest)) {
		int id = parse_number(rest, 10);
		if (id < 1 || id > 3)
			opcode_map_error("bad escape id");
		next_word(c, var, sizeof(var));
		int v = variant_of(var);
		t.escape_present[id - 1][v] = true;
		target.tables[0] = t.escape[id - 1][v];
		return target;
	}
	next_word(c, num, sizeof(num));
	next_word(c, var, sizeof(var));
	int n = parse_number(num, 10);
	if (word_is(kind, "grp")) {
		if (n < 1 || n >= NR_GROUPS)
			opcode_map_error("bad group id");
		int v = variant_of(var);
		t.group_present[n][v] = true;
		target.tables[0] = t.group[n][v];
		target.size = 8;
		return target;
	}
	if (word_is(kind, "vex")) {
		if (n < FIRST_VEX_MAP || n > LAST_VEX_MAP)
			opcode_map_error("vex map without a table");
		int m = n - FIRST_VEX_MAP;
		if (word_is(var, "all")) {
			for (int v = 0; v < NR_VARIANTS; v++) {
				t.vex_present[m][v] = true;
				target.tables[v] = t.vex[m][v];
			}
			target.count = NR_VARIANTS;
			return target;
		}
		int v = variant_of(var);
		t.vex_present[m][v] = true;
		target.tables[0] = t.vex[m][v];
		return target;
	}
	if (word_is(kind, "xop")) {
		if (n < FIRST_XOP_MAP || n > LAST_XOP_MAP)
			opcode_map_error("xop map without a table");
		t.xop_present[n - FIRST_XOP_MAP] = true;
		target.tables[0] = t.xop[n - FIRST_XOP_MAP];
		return target;
	}
	opcode_map_error("unknown table kind");
	return target;
}

constexpr void parse_entry(const table_target &target, map_cursor &c)
{
	char range[16] = {};
	next_word(c, range, sizeof(range));
	if (*c.p != ':')
		opcode_map_error("missing ':'");
	c.p++;
	char lo_s[8] = {}, hi_s[8] = {};
	int i = 0, j = 0;
	const char *r = range;
	while (*r && *r != '-' && i < 7)
		lo_s[i++] = *r++;
	if (*r == '-') {
		r++;
		while (*r && j < 7)
			hi_s[j++] = *r++;
	}
	int lo = parse_number(lo_s, 16);
	int hi = j ? parse_number(hi_s, 16) : lo;
	if (hi < lo || hi >= target.size)
		opcode_map_error("bad opcode range");
	opcode_attr attr = 0;
	char w[16] = {};
	while (next_word(c, w, sizeof(w)))
		attr |= attr_word(w);
	for (int t = 0; t < target.count; t++)
		for (int op = lo; op <= hi; op++)
			target.tables[t][op] = attr;
}

consteval attr_tables build_tables()
{
	attr_tables t = {};
	table_target target = {};
	map_cursor c = { opcode_map_text };
	while (*c.p) {
		skip_spaces(c);
		if (*c.p == '#' || *c.p == '\n') {
			while (*c.p && *c.p != '\n')
				c.p++;
		} else {
			char w[16] = {};
			const char *line = c.p;
			next_word(c, w, sizeof(w));
			if (word_is(w, "table")) {
				target = select_table(t, c);
			} else {
				if (!target.count)
					opcode_map_error("entry before any table");
				c.p = line;
				parse_entry(target, c);
			}
			skip_spaces(c);
			if (*c.p && *c.p != '\n')
				opcode_map_error("trailing text");
		}
		if (*c.p == '\n')
			c.p++;
	}
	return t;
}

constexpr attr_tables tables = build_tables();

static_assert(tables.primary[0x0f] == (1u << INAT_ESC_SHIFT));
static_assert(tables.primary[0x8f] == (INAT_MODRM | (2u << INAT_GRP_SHIFT) | INAT_FORCE64 | INAT_PFX_XOP));
static_assert(tables.primary[0xe8] == ((INAT_IMM_VWORD32 << INAT_IMM_SHIFT) | INAT_FORCE64 | INAT_NO_REX2));
static_assert(tables.primary[0xc8] == ((INAT_IMM_WORD << INAT_IMM_SHIFT) | INAT_SCNDIMM | INAT_FORCE64));

} // namespace

opcode_attr attr_of_byte(u8 opcode)
{
	return tables.primary[opcode];
}

int mandatory_prefix_index(u8 prefix)
{
	u32 id = inat_prefix_id(attr_of_byte(prefix));
	return id <= INAT_LSTPFX_MAX ? (int)id : 0;
}

opcode_attr attr_of_escape(u8 opcode, int variant, opcode_attr esc_attr)
{
	u32 id = inat_escape_id(esc_attr);
	if (id == 0)
		return 0;
	opcode_attr a = tables.escape[id - 1][0][opcode];
	if ((a & INAT_VARIANT) && variant > 0 && variant < NR_VARIANTS) {
		if (!tables.escape_present[id - 1][variant])
			return 0;
		a = tables.escape[id - 1][variant][opcode];
	}
	return a;
}

opcode_attr attr_of_group(u8 modrm, int variant, opcode_attr grp_attr)
{
	u32 id = inat_group_id(grp_attr);
	opcode_attr base = grp_attr & ~INAT_GRP_MASK;
	if (id == 0 || !tables.group_present[id][0])
		return base;
	int reg = (modrm >> 3) & 7;
	opcode_attr a = tables.group[id][0][reg];
	if ((a & INAT_VARIANT) && variant > 0 && variant < NR_VARIANTS) {
		if (!tables.group_present[id][variant])
			return base;
		a = tables.group[id][variant][reg];
	}
	return base | a;
}

opcode_attr attr_of_vex(u8 opcode, int map, int pp)
{
	if (map > 31 || pp > 3 || map < 0 || pp < 0)
		return 0;
	if (map == 1) {
		// As in the legacy map, only an opcode with prefix variants looks at pp.
		opcode_attr a = tables.escape[0][0][opcode];
		if (inat_group_id(a) || pp == 0 || !(a & INAT_VARIANT))
			return a;
		return tables.escape_present[0][pp] ? tables.escape[0][pp][opcode] : 0;
	}
	if (map < FIRST_VEX_MAP || map > LAST_VEX_MAP)
		return 0;
	int m = map - FIRST_VEX_MAP;
	if (!tables.vex_present[m][0])
		return 0;
	opcode_attr a = tables.vex[m][0][opcode];
	if (inat_group_id(a) || pp == 0)
		return a;
	return tables.vex_present[m][pp] ? tables.vex[m][pp][opcode] : 0;
}

opcode_attr attr_of_xop(u8 opcode, int map)
{
	if (map < FIRST_XOP_MAP || map > LAST_XOP_MAP)
		return 0;
	int m = map - FIRST_XOP_MAP;
	return tables.xop_present[m] ? tables.xop[m][opcode] : 0;
}
