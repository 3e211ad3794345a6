// The formatter's network and hardware address extensions: %pM and %pm (MAC), %pI4 and %pi4,
// %pI6, %pi6 and %pI6c, and the socket-address forms %pIS and %piS.
#include "vsprintf.h"

#include <zantor/ctype.h>

namespace {

// The socket-address records these extensions read (their owner is the network layer).
struct sockaddr_family {
	u16 family;
};

struct sockaddr_ipv4 {
	u16 family;  // 2
	u16 port;    // network order
	u8 addr[4];
};
static_assert(__builtin_offsetof(sockaddr_ipv4, addr) == 4);

struct sockaddr_ipv6 {
	u16 family;  // 10
	u16 port;    // network order
	u32 flowinfo; // network order
	u8 addr[16];
	u32 scope_id;
};
static_assert(sizeof(sockaddr_ipv6) == 28);
static_assert(__builtin_offsetof(sockaddr_ipv6, addr) == 8);

constexpr u16 FAMILY_IPV4 = 2;
constexpr u16 FAMILY_IPV6 = 10;

inline u16 from_be16(u16 v) { return __builtin_bswap16(v); }
inline u32 from_be32(u32 v) { return __builtin_bswap32(v); }

void put_hex_byte(scratch_text *t, u8 byte)
{
	scratch_put(t, hex_asc_hi(byte));
	scratch_put(t, hex_asc_lo(byte));
}

// Dotted quad. order is the letter after the 4: h or l read the bytes in reverse (host) order;
// leading_zeros pads each byte to three digits.
void put_ipv4(scratch_text *t, const u8 *addr, char order, bool leading_zeros)
{
	const bool reversed = order == 'h' || order == 'l';

	for (int i = 0; i < 4; i++) {
		const u8 byte = addr[reversed ? 3 - i : i];
		const char digits[3] = { static_cast<char>('0' + byte / 100),
					  static_cast<char>('0' + byte / 10 % 10),
					  static_cast<char>('0' + byte % 10) };
		const int first = leading_zeros ? 0 : (byte >= 100 ? 0 : byte >= 10 ? 1 : 2);
		for (int d = first; d < 3; d++)
			scratch_put(t, digits[d]);
		if (i < 3)
			scratch_put(t, '.');
	}
}

// 8 groups of 4 hex digits, joined by ':' unless colons is false.
void put_ipv6_full(scratch_text *t, const u8 *addr, bool colons)
{
	for (int i = 0; i < 8; i++) {
		put_hex_byte(t, addr[2 * i]);
		put_hex_byte(t, addr[2 * i + 1]);
		if (colons && i != 7)
			scratch_put(t, ':');
	}
}

bool ipv6_is_v4_mapped(const u8 *addr)
{
	for (int i = 0; i < 10; i++) {
		if (addr[i])
			return false;
	}
	return addr[10] == 0xff && addr[11] == 0xff;
}

bool ipv6_is_isatap(const u8 *addr)
{
	return (addr[8] | 0x02) == 0x02 && addr[9] == 0x00 && addr[10] == 0x5e && addr[11] == 0xfe;
}

// Compressed form: hex groups without leading zeros, the first longest run of at least two zero
// groups as "::", and a trailing dotted quad for IPv4-mapped and ISATAP addresses.
void put_ipv6_compressed(scratch_text *t, const u8 *addr)
{
	const bool use_ipv4 = ipv6_is_v4_mapped(addr) || ipv6_is_isatap(addr);
	const int groups = use_ipv4 ? 6 : 8;
	u16 word[8];
	int longest = 1, colon_at = -1;

	for (int i = 0; i < 8; i++)
		word[i] = static_cast<u16>(addr[2 * i] << 8 | addr[2 * i + 1]);
	for (int i = 0; i < groups; i++) {
		int run = 0;
		while (i + run < groups && word[i + run] == 0)
			run++;
		if (run > longest) {
			longest = run;
			colon_at = i;
		}
	}

	bool need_colon = false;
	for (int i = 0; i < groups; i++) {
		if (i == colon_at) {
			if (need_colon || i == 0)
				scratch_put(t, ':');
			scratch_put(t, ':');
			need_colon = false;
			i += longest - 1;
			continue;
		}
		if (need_colon)
			scratch_put(t, ':');
		const u8 hi = static_cast<u8>(word[i] >> 8), lo = static_cast<u8>(word[i]);
		if (hi) {
			if (hi > 0x0f)
				put_hex_byte(t, hi);
			else
				scratch_put(t, hex_asc_lo(hi));
			put_hex_byte(t, lo);
		} else if (lo > 0x0f) {
			put_hex_byte(t, lo);
		} else {
			scratch_put(t, hex_asc_lo(lo));
		}
		need_colon = true;
	}
	if (use_ipv4) {
		if (need_colon)
			scratch_put(t, ':');
		put_ipv4(t, addr + 12, 'n', false);
	}
}

// The letters of a socket-address conversion, scanned up to the first non-letter after "IS".
struct sockaddr_letters {
	bool port, flow, scope, compressed;
	char order;
};

sockaddr_letters scan_sockaddr_letters(const char *fmt)
{
	sockaddr_letters l = { false, false, false, false, 'n' };

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p': l.port = true; break;
		case 'f': l.flow = true; break;
		case 's': l.scope = true; break;
		case 'c': l.compressed = true; break;
		case 'h': case 'l': case 'n': case 'b': l.order = *fmt; break;
		default: break;
		}
	}
	return l;
}

char *format_sockaddr_ipv4(char *buf, char *end, const sockaddr_ipv4 *sa, format_spec fspec,
			   const char *fmt)
{
	char text[sizeof("255.255.255.255") + sizeof(":12345")];
	scratch_text t = { text, text + sizeof(text) };
	const sockaddr_letters l = scan_sockaddr_letters(fmt);

	put_ipv4(&t, sa->addr, l.order, fmt[0] == 'i');
	if (l.port) {
		scratch_put(&t, ':');
		t.pos = format_number(t.pos, t.end, from_be16(sa->port), fspec);
	}
	scratch_finish(&t);
	return format_text_nocheck(buf, end, text, fspec);
}

char *format_sockaddr_ipv6(char *buf, char *end, const sockaddr_ipv6 *sa, format_spec fspec,
			   const char *fmt)
{
	char text[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		  sizeof("/123456789") + sizeof("%1234567890")];
	scratch_text t = { text, text + sizeof(text) };
	const sockaddr_letters l = scan_sockaddr_letters(fmt);
	const bool bracket = l.port || l.flow || l.scope;

	if (bracket)
		scratch_put(&t, '[');
	if (fmt[0] == 'I' && l.compressed)
		put_ipv6_compressed(&t, sa->addr);
	else
		put_ipv6_full(&t, sa->addr, fmt[0] == 'I');
	if (bracket)
		scratch_put(&t, ']');
	if (l.port) {
		scratch_put(&t, ':');
		t.pos = format_number(t.pos, t.end, from_be16(sa->port), fspec);
	}
	if (l.flow) {
		scratch_put(&t, '/');
		t.pos = format_number(t.pos, t.end, from_be32(sa->flowinfo) & 0x0fffffff, fspec);
	}
	if (l.scope) {
		scratch_put(&t, '%');
		t.pos = format_number(t.pos, t.end, sa->scope_id, fspec);
	}
	scratch_finish(&t);
	return format_text_nocheck(buf, end, text, fspec);
}

} // namespace

char *format_mac_address(char *buf, char *end, const u8 *addr, struct format_spec fspec,
			 const char *fmt)
{
	char text[sizeof("xx:xx:xx:xx:xx:xx")];
	scratch_text t = { text, text + sizeof(text) };
	const bool reversed = fmt[1] == 'R';
	const char separator = fmt[1] == 'F' ? '-' : ':';

	if (validate_pointer_arg(&buf, end, addr, fspec))
		return buf;
	for (int i = 0; i < 6; i++) {
		put_hex_byte(&t, addr[reversed ? 5 - i : i]);
		if (fmt[0] == 'M' && i != 5)
			scratch_put(&t, separator);
	}
	scratch_finish(&t);
	return format_text_nocheck(buf, end, text, fspec);
}

char *format_ip_address(char *buf, char *end, const void *ptr, struct format_spec fspec,
			const char *fmt)
{
	char text[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];
	scratch_text t = { text, text + sizeof(text) };

	if (validate_pointer_arg(&buf, end, ptr, fspec))
		return buf;

	switch (fmt[1]) {
	case '4':
		put_ipv4(&t, static_cast<const u8 *>(ptr), fmt[2], fmt[0] == 'i');
		break;
	case '6':
		if (fmt[0] == 'I' && fmt[2] == 'c')
			put_ipv6_compressed(&t, static_cast<const u8 *>(ptr));
		else
			put_ipv6_full(&t, static_cast<const u8 *>(ptr), fmt[0] == 'I');
		break;
	case 'S':
		switch (static_cast<const sockaddr_family *>(ptr)->family) {
		case FAMILY_IPV4:
			return format_sockaddr_ipv4(buf, end, static_cast<const sockaddr_ipv4 *>(ptr), fspec, fmt);
		case FAMILY_IPV6:
			return format_sockaddr_ipv6(buf, end, static_cast<const sockaddr_ipv6 *>(ptr), fspec, fmt);
		default:
			return format_error_text(buf, end, "(einval)", fspec);
		}
	default:
		return format_error_text(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", fspec);
	}
	scratch_finish(&t);
	return format_text_nocheck(buf, end, text, fspec);
}
