// The %p extensions of the formatter: the dispatcher and the printers of kernel objects
// (symbols, resources, buffers, bitmaps, names, times, flag words, codes). Network addresses are
// in vsprintf_net.cpp, pointer hashing in pointer_hash.cpp.
#include "vsprintf.h"

#include <zantor/blkdev.h>
#include <zantor/bug.h>
#include <zantor/clk.h>
#include <zantor/cred.h>
#include <zantor/ctype.h>
#include <zantor/dcache.h>
#include <zantor/err.h>
#include <zantor/errname.h>
#include <zantor/fwnode.h>
#include <zantor/ioport.h>
#include <zantor/kallsyms.h>
#include <zantor/mm_flag_names.h>
#include <zantor/pointer_hash.h>
#include <zantor/preempt.h>
#include <zantor/rtc.h>
#include <zantor/string_helpers.h>
#include <zantor/time64.h>

namespace {

constexpr format_spec default_str_spec = { 0, 10, -1, -1 };
constexpr format_spec default_dec_spec = { 0, 10, -1, -1 };
constexpr format_spec default_flag_spec = { FMT_SPECIAL | FMT_SMALL, 16, -1, -1 };

// Output written directly (not composed in a scratch area) is padded as a whole afterwards.
char *pad_written(char *buf, char *start, char *end, format_spec fspec)
{
	return pad_to_width(buf, static_cast<int>(buf - start), end, fspec);
}

char *format_symbol(char *buf, char *end, void *ptr, format_spec fspec, const char *fmt)
{
	char sym[KSYM_SYMBOL_LEN];
	const unsigned long address = reinterpret_cast<unsigned long>(ptr);
	const bool build_id = fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b');

	if (*fmt == 'B') {
		if (build_id)
			sprint_return_address_build_id(sym, address);
		else
			sprint_return_address(sym, address);
	} else if (*fmt == 's') {
		sprint_symbol_no_offset(sym, address);
	} else if (build_id) {
		sprint_symbol_build_id(sym, address);
	} else {
		sprint_symbol(sym, address);
	}
	return format_text_nocheck(buf, end, sym, fspec);
}

char *format_resource(char *buf, char *end, const struct resource *res, format_spec fspec,
		      const char *fmt)
{
	static constexpr format_spec io_spec = { FMT_SPECIAL | FMT_SMALL | FMT_ZEROPAD, 16, -1, 6 };
	static constexpr format_spec mem_spec = { FMT_SPECIAL | FMT_SMALL | FMT_ZEROPAD, 16, -1, 10 };
	static constexpr format_spec bus_spec = { FMT_SMALL | FMT_ZEROPAD, 16, -1, 2 };
	char sym[59];
	scratch_text t = { sym, sym + sizeof(sym) };
	const format_spec *number_spec;
	bool decode = fmt[0] == 'R';

	if (validate_pointer_arg(&buf, end, res, fspec))
		return buf;

	scratch_put(&t, '[');
	if (res->flags & IORESOURCE_IO) {
		scratch_puts(&t, "io  ");
		number_spec = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		scratch_puts(&t, "mem ");
		number_spec = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		scratch_puts(&t, "irq ");
		number_spec = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		scratch_puts(&t, "dma ");
		number_spec = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		scratch_puts(&t, "bus ");
		number_spec = &bus_spec;
	} else {
		scratch_puts(&t, "??? ");
		number_spec = &mem_spec;
		decode = false;
	}

	if (decode && (res->flags & IORESOURCE_UNSET)) {
		scratch_puts(&t, "size ");
		const u64 size = static_cast<u64>(res->end) - res->start + 1;
		t.pos = format_number(t.pos, t.end, size, *number_spec);
	} else {
		t.pos = format_number(t.pos, t.end, res->start, *number_spec);
		if (res->start != res->end) {
			scratch_put(&t, '-');
			t.pos = format_number(t.pos, t.end, res->end, *number_spec);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			scratch_puts(&t, " 64bit");
		if (res->flags & IORESOURCE_PREFETCH)
			scratch_puts(&t, " pref");
		if (res->flags & IORESOURCE_WINDOW)
			scratch_puts(&t, " window");
		if (res->flags & IORESOURCE_DISABLED)
			scratch_puts(&t, " disabled");
	} else {
		scratch_puts(&t, " flags ");
		t.pos = format_number(t.pos, t.end, res->flags, default_flag_spec);
	}
	scratch_put(&t, ']');
	scratch_finish(&t);
	return format_text_nocheck(buf, end, sym, fspec);
}

// The address-range record: start and end, 64 bits each.
struct range_words {
	u64 start;
	u64 end;
};

char *format_range(char *buf, char *end, const range_words *range, format_spec fspec)
{
	char sym[sizeof("[range 0x0123456789abcdef-0x0123456789abcdef]")];
	scratch_text t = { sym, sym + sizeof(sym) };

	if (validate_pointer_arg(&buf, end, range, fspec))
		return buf;
	scratch_puts(&t, "[range ");
	t.pos = format_hex_value(t.pos, t.end, range->start, sizeof(range->start));
	if (range->start != range->end) {
		scratch_put(&t, '-');
		t.pos = format_hex_value(t.pos, t.end, range->end, sizeof(range->end));
	}
	scratch_put(&t, ']');
	scratch_finish(&t);
	return format_text_nocheck(buf, end, sym, fspec);
}

char *format_hex_buffer(char *buf, char *end, const u8 *addr, format_spec fspec, const char *fmt)
{
	constexpr int max_bytes = 64;

	if (fspec.field_width == 0)
		return buf;
	if (validate_pointer_arg(&buf, end, addr, fspec))
		return buf;

	char separator;
	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	int len = fspec.field_width < 0 ? 1 : fspec.field_width;
	if (len > max_bytes)
		len = max_bytes;
	for (int i = 0; i < len; i++) {
		buf = put_char(buf, end, hex_asc_hi(addr[i]));
		buf = put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

constexpr unsigned int BITS_PER_WORD = 32;

inline bool bitmap_bit(const unsigned long *map, unsigned int bit)
{
	return (map[bit / BITS_PER_WORD] >> (bit % BITS_PER_WORD)) & 1;
}

// The first bit at or after from that equals value, or nbits.
unsigned int bitmap_scan(const unsigned long *map, unsigned int nbits, unsigned int from,
			 bool value)
{
	const unsigned long skip = value ? 0 : ~0UL;

	while (from < nbits) {
		if (from % BITS_PER_WORD == 0 && map[from / BITS_PER_WORD] == skip) {
			from += BITS_PER_WORD;
			continue;
		}
		if (bitmap_bit(map, from) == value)
			return from;
		from++;
	}
	return nbits;
}

// Comma-separated 32-bit chunks in hex, most significant first.
char *format_bitmap(char *buf, char *end, const unsigned long *map, format_spec fspec)
{
	const int nbits = fspec.field_width > 0 ? fspec.field_width : 0;

	if (validate_pointer_arg(&buf, end, map, fspec))
		return buf;

	format_spec chunk_spec = { FMT_SMALL | FMT_ZEROPAD, 16, -1, 0 };
	unsigned int chunk_bits = nbits % BITS_PER_WORD;
	if (!chunk_bits)
		chunk_bits = BITS_PER_WORD;
	bool first = true;
	for (int i = (nbits + BITS_PER_WORD - 1) / BITS_PER_WORD - 1; i >= 0; i--) {
		const u32 mask = chunk_bits == BITS_PER_WORD ? ~0u : (1u << chunk_bits) - 1;
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		chunk_spec.field_width = static_cast<s32>((chunk_bits + 3) / 4);
		buf = format_number(buf, end, map[i] & mask, chunk_spec);
		chunk_bits = BITS_PER_WORD;
	}
	return buf;
}

// The set bits as a list of decimal ranges "a-b" and single numbers "a".
char *format_bitmap_list(char *buf, char *end, const unsigned long *map, format_spec fspec)
{
	const unsigned int nbits = fspec.field_width > 0 ? static_cast<unsigned int>(fspec.field_width) : 0;

	if (validate_pointer_arg(&buf, end, map, fspec))
		return buf;

	bool first = true;
	for (unsigned int bottom = bitmap_scan(map, nbits, 0, true); bottom < nbits;) {
		const unsigned int top = bitmap_scan(map, nbits, bottom + 1, false);
		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		buf = format_number(buf, end, bottom, default_dec_spec);
		if (top > bottom + 1) {
			buf = put_char(buf, end, '-');
			buf = format_number(buf, end, top - 1, default_dec_spec);
		}
		bottom = bitmap_scan(map, nbits, top, true);
	}
	return buf;
}

// The last 1 to 4 components of an entry's path, from the top down, joined by '/'. The RCU read
// section the parent walk needs comes with the file-system layer; until then entries never go.
char *format_dentry_name(char *buf, char *end, const struct dentry *d, format_spec fspec,
			 const char *fmt)
{
	const char *names[4];
	int depth = 1;
	int i;

	if (fmt[1] >= '2' && fmt[1] <= '4')
		depth = fmt[1] - '0';

	for (i = 0; i < depth; i++) {
		if (validate_pointer_arg(&buf, end, d, fspec))
			return buf;
		const struct dentry *parent = dentry_parent(d);
		names[i] = dentry_name(d);
		if (parent == d) {
			// The root contributes only the leading '/', unless it is all there is.
			if (i)
				names[i] = "";
			i++;
			break;
		}
		d = parent;
	}

	const char *s = names[--i];
	int n;
	for (n = 0; n != fspec.precision; n++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = names[--i];
		}
		buf = put_char(buf, end, c);
	}
	return pad_to_width(buf, n, end, fspec);
}

char *format_file_name(char *buf, char *end, const struct file *f, format_spec fspec,
		       const char *fmt)
{
	if (validate_pointer_arg(&buf, end, f, fspec))
		return buf;
	return format_dentry_name(buf, end, file_dentry(f), fspec, fmt);
}

char *format_bdev_name(char *buf, char *end, const struct bdev_record *bdev, format_spec fspec)
{
	if (validate_pointer_arg(&buf, end, bdev, fspec))
		return buf;
	const struct disk_record *disk = bdev_record_disk(bdev);
	if (validate_pointer_arg(&buf, end, disk, fspec))
		return buf;

	char *const start = buf;
	const char *name = disk_record_name(disk);
	format_spec name_spec = default_str_spec;
	name_spec.precision = fspec.precision;
	buf = format_text(buf, end, name, name_spec);

	const u8 partno = bdev_record_partno(bdev);
	if (partno && name) {
		const size_t len = strlen(name);
		if (len && isdigit(name[len - 1]))
			buf = put_char(buf, end, 'p');
		buf = format_number(buf, end, partno, default_dec_spec);
	}
	return pad_written(buf, start, end, fspec);
}

char *format_clock(char *buf, char *end, const struct clk *clk, format_spec fspec)
{
	if (validate_pointer_arg(&buf, end, clk, fspec))
		return buf;
	return format_text(buf, end, __clk_get_name(clk), fspec);
}

// Date and time of a broken-down time: after the R or T an optional d (date only) or t (time
// only), then any of r (raw year and month) and s (a space instead of 'T').
char *format_rtc_time(char *buf, char *end, const struct rtc_time *tm, format_spec fspec,
		      const char *fmt)
{
	static constexpr format_spec two_digits = { FMT_ZEROPAD, 10, -1, 2 };
	static constexpr format_spec four_digits = { FMT_ZEROPAD, 10, -1, 4 };
	char text[sizeof("YYYY-mm-ddTHH:MM:SS")];
	scratch_text t = { text, text + sizeof(text) };
	bool have_date = true, have_time = true, raw = false, iso_separator = true;
	int i = 2;

	if (fmt[i] == 'd') {
		have_time = false;
		i++;
	} else if (fmt[i] == 't') {
		have_date = false;
		i++;
	}
	for (;; i++) {
		if (fmt[i] == 'r')
			raw = true;
		else if (fmt[i] == 's')
			iso_separator = false;
		else
			break;
	}

	if (have_date) {
		const int year = tm->tm_year + (raw ? 0 : 1900);
		const int month = tm->tm_mon + (raw ? 0 : 1);
		t.pos = format_number(t.pos, t.end, static_cast<u32>(year), four_digits);
		scratch_put(&t, '-');
		t.pos = format_number(t.pos, t.end, static_cast<u32>(month), two_digits);
		scratch_put(&t, '-');
		t.pos = format_number(t.pos, t.end, static_cast<u32>(tm->tm_mday), two_digits);
	}
	if (have_date && have_time)
		scratch_put(&t, iso_separator ? 'T' : ' ');
	if (have_time) {
		t.pos = format_number(t.pos, t.end, static_cast<u32>(tm->tm_hour), two_digits);
		scratch_put(&t, ':');
		t.pos = format_number(t.pos, t.end, static_cast<u32>(tm->tm_min), two_digits);
		scratch_put(&t, ':');
		t.pos = format_number(t.pos, t.end, static_cast<u32>(tm->tm_sec), two_digits);
	}
	scratch_finish(&t);
	return format_text_nocheck(buf, end, text, fspec);
}

char *format_time(char *buf, char *end, const void *ptr, format_spec fspec, const char *fmt)
{
	if (validate_pointer_arg(&buf, end, ptr, fspec))
		return buf;

	switch (fmt[1]) {
	case 'R':
		return format_rtc_time(buf, end, static_cast<const struct rtc_time *>(ptr), fspec, fmt);
	case 'T': {
		struct tm tm;
		time64_t seconds;
		__builtin_memcpy(&seconds, ptr, sizeof(seconds));
		time64_to_tm(seconds, 0, &tm);
		struct rtc_time rtc = {};
		rtc.tm_sec = tm.tm_sec;
		rtc.tm_min = tm.tm_min;
		rtc.tm_hour = tm.tm_hour;
		rtc.tm_mday = tm.tm_mday;
		rtc.tm_mon = tm.tm_mon;
		rtc.tm_year = static_cast<int>(tm.tm_year);
		return format_rtc_time(buf, end, &rtc, fspec, fmt);
	}
	default:
		return format_error_text(buf, end, "(%pt?)", fspec);
	}
}

char *format_flag_names(char *buf, char *end, u32 flags, const struct flag_name *names)
{
	for (; flags && names->name; names++) {
		const u32 mask = names->mask;
		if ((flags & mask) != mask)
			continue;
		buf = format_text(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = format_number(buf, end, flags, default_flag_spec);
	return buf;
}

char *format_page_flags(char *buf, char *end, u32 flags)
{
	const u32 main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = format_number(buf, end, flags, default_flag_spec);
	buf = put_char(buf, end, '(');
	if (main_flags) {
		buf = format_flag_names(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (int i = 0; i < PAGE_FLAG_FIELD_COUNT; i++) {
		const struct page_flag_field *field = &page_flag_fields[i];
		if (!field->width)
			continue;
		if (append)
			buf = put_char(buf, end, '|');
		buf = format_text(buf, end, field->name, default_str_spec);
		buf = put_char(buf, end, '=');
		const u32 value = (flags >> field->shift) & field->mask;
		buf = format_number(buf, end, value, field->base == 16 ? default_flag_spec : default_dec_spec);
		append = true;
	}
	return put_char(buf, end, ')');
}

char *format_flags(char *buf, char *end, const void *ptr, format_spec fspec, const char *fmt)
{
	if (validate_pointer_arg(&buf, end, ptr, fspec))
		return buf;

	const u32 flags = *static_cast<const u32 *>(ptr);
	char *const start = buf;
	switch (fmt[1]) {
	case 'p':
		buf = format_page_flags(buf, end, flags);
		break;
	case 'g':
		buf = format_flag_names(buf, end, flags, gfpflag_names);
		break;
	case 'v':
		buf = format_flag_names(buf, end, flags, vmaflag_names);
		break;
	default:
		return format_error_text(buf, end, "(%pG?)", fspec);
	}
	return pad_written(buf, start, end, fspec);
}

char *format_fourcc(char *buf, char *end, const void *ptr, format_spec fspec, const char *fmt)
{
	char text[sizeof("0123 little-endian (0x01234567)")];
	scratch_text t = { text, text + sizeof(text) };
	bool pixel_format = false;

	if (fmt[1] != 'c')
		return format_error_text(buf, end, "(%p4?)", fspec);
	if (validate_pointer_arg(&buf, end, ptr, fspec))
		return buf;

	u32 orig;
	__builtin_memcpy(&orig, ptr, sizeof(orig));
	switch (fmt[2]) {
	case 'h':
		if (fmt[3] == 'R')
			orig = __builtin_bswap32(orig);
		break;
	case 'l':
		break;
	case 'b':
		orig = __builtin_bswap32(orig);
		break;
	case 'c':
		pixel_format = true;
		break;
	default:
		return format_error_text(buf, end, "(%p4?)", fspec);
	}

	const u32 value = pixel_format ? __builtin_bswap32(orig & ~(1u << 31)) : orig;
	for (int i = 3; i >= 0; i--) {
		const unsigned char c = static_cast<unsigned char>(value >> (8 * i));
		scratch_put(&t, isascii(c) && isprint(c) ? static_cast<char>(c) : '.');
	}
	if (pixel_format)
		scratch_puts(&t, (orig & (1u << 31)) ? " big-endian" : " little-endian");
	scratch_puts(&t, " (");
	t.pos = format_hex_value(t.pos, t.end, orig, sizeof(orig));
	scratch_put(&t, ')');
	scratch_finish(&t);
	return format_text_nocheck(buf, end, text, fspec);
}

char *format_fwnode_name(char *buf, char *end, struct fwnode_handle *node, format_spec fspec,
			 const char *fmt)
{
	if (validate_pointer_arg(&buf, end, node, fspec))
		return buf;

	char *const start = buf;
	if (fmt[2] == 'P') {
		buf = format_text(buf, end, fwnode_get_name(node), default_str_spec);
	} else {
		// From the top ancestor down to the node itself; a reference is held on each ancestor
		// only while it is printed.
		for (int depth = fwnode_count_parents(node); depth >= 0; depth--) {
			struct fwnode_handle *n = depth ? fwnode_get_nth_parent(node, depth) : node;
			buf = format_text(buf, end, fwnode_name_prefix(n), default_str_spec);
			buf = format_text(buf, end, fwnode_get_name(n), default_str_spec);
			if (depth)
				fwnode_handle_put(n);
		}
	}
	return pad_written(buf, start, end, fspec);
}

char *format_va_record(char *buf, char *end, const struct format_with_args *record,
		       format_spec fspec)
{
	if (validate_pointer_arg(&buf, end, record, fspec))
		return buf;

	va_list args;
	va_copy(args, *record->va);
	const int n = vsnprintf(buf, buf < end ? static_cast<size_t>(end - buf) : 0, record->fmt, args);
	va_end(args);
	return advance_pos(buf, static_cast<size_t>(n));
}

char *format_address(char *buf, char *end, const void *ptr, format_spec fspec)
{
	if (validate_pointer_arg(&buf, end, ptr, fspec))
		return buf;
	// Physical and bus addresses are both 32 bits wide here.
	u32 value;
	__builtin_memcpy(&value, ptr, sizeof(value));
	return format_hex_value(buf, end, value, sizeof(value));
}

char *format_error_pointer(char *buf, char *end, const void *ptr, format_spec fspec)
{
	const long err = PTR_ERR(ptr);
	const char *name = errname(static_cast<int>(-err));

	if (name)
		return format_text_nocheck(buf, end, name, fspec);
	fspec.flags |= FMT_SIGN;
	fspec.base = 10;
	return format_number(buf, end, static_cast<u64>(static_cast<s64>(err)), fspec);
}

char *format_escaped(char *buf, char *end, const u8 *addr, format_spec fspec, const char *fmt)
{
	if (fspec.field_width == 0)
		return buf;
	if (validate_pointer_arg(&buf, end, addr, fspec))
		return buf;

	unsigned int flags = 0;
	for (int i = 1;; i++) {
		unsigned int f;
		switch (fmt[i]) {
		case 'a': f = ESC_SPACE | ESC_SPECIAL | ESC_NULL | ESC_OCTAL; break;
		case 'c': f = ESC_SPECIAL; break;
		case 'h': f = ESC_HEX; break;
		case 'n': f = ESC_NULL; break;
		case 'o': f = ESC_OCTAL; break;
		case 'p': f = ESC_NONPRINT; break;
		case 's': f = ESC_SPACE; break;
		default: f = 0; break;
		}
		if (!f)
			break;
		flags |= f;
	}
	if (!flags)
		flags = ESC_SPACE | ESC_SPECIAL | ESC_NULL | ESC_OCTAL | ESC_NONPRINT;

	const size_t len = fspec.field_width < 0 ? 1 : static_cast<size_t>(fspec.field_width);
	const size_t room = buf < end ? static_cast<size_t>(end - buf) : 0;
	const int n = string_escape_mem(reinterpret_cast<const char *>(addr), len, buf, room, flags,
					nullptr);
	return advance_pos(buf, static_cast<size_t>(n));
}

char *format_uuid(char *buf, char *end, const u8 *addr, format_spec fspec, const char *fmt)
{
	static constexpr u8 stored_order[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
	static constexpr u8 little_endian_order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
	char text[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = text;
	const u8 *order = stored_order;
	bool upper = false;

	if (validate_pointer_arg(&buf, end, addr, fspec))
		return buf;

	switch (fmt[1]) {
	case 'L':
		upper = true;
		order = little_endian_order;
		break;
	case 'l':
		order = little_endian_order;
		break;
	case 'B':
		upper = true;
		break;
	default:
		break;
	}
	const char *digits = upper ? hex_asc_upper : hex_asc;
	for (int i = 0; i < 16; i++) {
		const u8 byte = addr[order[i]];
		*p++ = digits[byte >> 4];
		*p++ = digits[byte & 0x0f];
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return format_text_nocheck(buf, end, text, fspec);
}

// %pK: what kptr_restrict lets the current task see, decided at print time.
char *format_restricted_pointer(char *buf, char *end, const void *ptr, format_spec fspec)
{
	switch (READ_ONCE(kptr_restrict)) {
	case 0:
		return format_hashed_pointer(buf, end, ptr, fspec);
	case 1: {
		// No task is the printer in interrupt context: its credentials say nothing.
		if (in_hardirq() || in_serving_softirq() || in_nmi()) {
			if (fspec.field_width == -1)
				fspec.field_width = 2 * sizeof(ptr);
			return format_error_text(buf, end, "pK-error", fspec);
		}
		const struct cred *cred = current_cred();
		if (!has_capability_noaudit(get_current(), CAP_SYSLOG) || cred->euid != cred->uid ||
		    cred->egid != cred->gid)
			ptr = nullptr;
		break;
	}
	default:
		ptr = nullptr;
		break;
	}
	return format_pointer_value(buf, end, reinterpret_cast<unsigned long>(ptr), fspec);
}

char *format_feature_word(char *buf, char *end, const void *ptr, format_spec fspec,
			  const char *fmt)
{
	if (validate_pointer_arg(&buf, end, ptr, fspec))
		return buf;
	if (fmt[1] != 'F')
		return format_error_text(buf, end, "(%pN?)", fspec);
	u64 value;
	__builtin_memcpy(&value, ptr, sizeof(value));
	return format_hex_value(buf, end, value, sizeof(value));
}

bool warned_rust_format __WARN_ONCE_FLAG;

} // namespace

char *format_pointer(const char *fmt, char *buf, char *end, void *ptr, struct format_spec fspec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return format_symbol(buf, end, ptr, fspec, fmt);
	case 'R':
		return format_resource(buf, end, static_cast<const struct resource *>(ptr), fspec, fmt);
	case 'r':
		if (fmt[1] == 'a')
			return format_range(buf, end, static_cast<const range_words *>(ptr), fspec);
		return format_resource(buf, end, static_cast<const struct resource *>(ptr), fspec, fmt);
	case 'h':
		return format_hex_buffer(buf, end, static_cast<const u8 *>(ptr), fspec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return format_bitmap_list(buf, end, static_cast<const unsigned long *>(ptr), fspec);
		return format_bitmap(buf, end, static_cast<const unsigned long *>(ptr), fspec);
	case 'M':
	case 'm':
		return format_mac_address(buf, end, static_cast<const u8 *>(ptr), fspec, fmt);
	case 'I':
	case 'i':
		return format_ip_address(buf, end, ptr, fspec, fmt);
	case 'E':
		return format_escaped(buf, end, static_cast<const u8 *>(ptr), fspec, fmt);
	case 'U':
		return format_uuid(buf, end, static_cast<const u8 *>(ptr), fspec, fmt);
	case 'V':
		return format_va_record(buf, end, static_cast<const struct format_with_args *>(ptr), fspec);
	case 'K':
		return format_restricted_pointer(buf, end, ptr, fspec);
	case 'N':
		return format_feature_word(buf, end, ptr, fspec, fmt);
	case '4':
		return format_fourcc(buf, end, ptr, fspec, fmt);
	case 'a':
		return format_address(buf, end, ptr, fspec);
	case 'd':
		return format_dentry_name(buf, end, static_cast<const struct dentry *>(ptr), fspec, fmt);
	case 'D':
		return format_file_name(buf, end, static_cast<const struct file *>(ptr), fspec, fmt);
	case 't':
		return format_time(buf, end, ptr, fspec, fmt);
	case 'C':
		return format_clock(buf, end, static_cast<const struct clk *>(ptr), fspec);
	case 'g':
		return format_bdev_name(buf, end, static_cast<const struct bdev_record *>(ptr), fspec);
	case 'G':
		return format_flags(buf, end, ptr, fspec, fmt);
	case 'O':
		return format_error_text(buf, end, fmt[1] == 'F' ? "(%pOF?)" : "(%pO?)", fspec);
	case 'f':
		if (fmt[1] == 'w')
			return format_fwnode_name(buf, end, static_cast<struct fwnode_handle *>(ptr), fspec, fmt);
		return format_error_text(buf, end, "(%pf?)", fspec);
	case 'A':
		if (!warned_rust_format) {
			warned_rust_format = true;
			WARN(1, "Please remove %%pA from non-Rust code\n");
		}
		return format_error_text(buf, end, "(%pA?)", fspec);
	case 'x':
		return format_pointer_value(buf, end, reinterpret_cast<unsigned long>(ptr), fspec);
	case 'e':
		if (!IS_ERR(ptr))
			return format_hashed_pointer(buf, end, ptr, fspec);
		return format_error_pointer(buf, end, ptr, fspec);
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return format_text(buf, end, static_cast<const char *>(ptr), fspec);
		return format_error_text(buf, end, "(einval)", fspec);
	default:
		return format_hashed_pointer(buf, end, ptr, fspec);
	}
}
