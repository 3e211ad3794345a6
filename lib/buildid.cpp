// Build IDs: the walk over ELF notes that finds the GNU build-ID note, over a memory buffer (the
// kernel image's own notes) or over any reader of an ELF file.
#include <zantor/buildid.h>
#include <zantor/errno.h>
#include <zantor/string.h>

constexpr u32 NT_GNU_BUILD_ID = 3;
constexpr u32 NOTE_HEADER_SIZE = 12;
constexpr u16 ET_EXEC = 2;
constexpr u16 ET_DYN = 3;
constexpr u32 PT_NOTE = 4;
constexpr unsigned int ELF_PHNUM_MAX = 256;

static bool align4_add(u32 a, u32 b, u32 *sum)
{
	u32 padded;
	if (__builtin_add_overflow(b, 3u, &padded))
		return false;
	return !__builtin_add_overflow(a, padded & ~3u, sum);
}

// Walks the notes in [offset, offset + size) of the reader's file.
static int build_id_note_walk(const struct build_id_reader *reader, u64 offset, u32 size,
			      unsigned char *id, unsigned int *len)
{
	u32 pos = 0;

	while (size - pos > 16) {
		u32 hdr[4];  // name size, description size, type, first 4 bytes of the name
		int ret = reader->read(reader->ctx, offset + pos, hdr, sizeof(hdr));
		if (ret)
			return ret;
		u32 namesz = hdr[0], descsz = hdr[1], type = hdr[2];
		u32 desc_pos, next;
		if (!align4_add(pos + NOTE_HEADER_SIZE, namesz, &desc_pos) ||
		    !align4_add(desc_pos, descsz, &next) || next > size)
			return -EINVAL;
		if (type == NT_GNU_BUILD_ID && namesz == 4 && memcmp(&hdr[3], "GNU", 4) == 0 &&
		    descsz > 0 && descsz <= BUILD_ID_SIZE_MAX) {
			unsigned char buf[BUILD_ID_SIZE_MAX];
			ret = reader->read(reader->ctx, offset + desc_pos, buf, descsz);
			if (ret)
				return ret;
			memset(id, 0, BUILD_ID_SIZE_MAX);
			memcpy(id, buf, descsz);
			if (len)
				*len = descsz;
			return 0;
		}
		pos = next;
	}
	return -EINVAL;
}

struct memory_window {
	const unsigned char *base;
	u32 size;
};

static int memory_window_read(void *ctx, u64 offset, void *buf, u32 len)
{
	const struct memory_window *w = (const struct memory_window *)ctx;
	if (offset > w->size || len > w->size - offset)
		return -EINVAL;
	memcpy(buf, w->base + (u32)offset, len);
	return 0;
}

int build_id_from_notes(const void *buf, unsigned char *id, u32 size, unsigned int *len)
{
	struct memory_window w = { (const unsigned char *)buf, size };
	struct build_id_reader reader = { memory_window_read, &w };
	return build_id_note_walk(&reader, 0, size, id, len);
}

static u16 le16(const unsigned char *p)
{
	return (u16)(p[0] | p[1] << 8);
}

static u32 le32(const unsigned char *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static u64 le64(const unsigned char *p)
{
	return (u64)le32(p) | (u64)le32(p + 4) << 32;
}

int elf_build_id_read(const struct build_id_reader *reader, unsigned char *id, unsigned int *len)
{
	unsigned char ehdr[64];
	int ret = reader->read(reader->ctx, 0, ehdr, 18);
	if (ret)
		return ret;
	if (memcmp(ehdr, "\177ELF", 4) != 0)
		return -EINVAL;
	u16 type = le16(ehdr + 16);
	if (type != ET_EXEC && type != ET_DYN)
		return -EINVAL;

	bool is64;
	u32 phentsize;
	if (ehdr[4] == 1) {
		is64 = false;
		phentsize = 32;
		ret = reader->read(reader->ctx, 0, ehdr, 52);
	} else if (ehdr[4] == 2) {
		is64 = true;
		phentsize = 56;
		ret = reader->read(reader->ctx, 0, ehdr, 64);
	} else {
		return -EINVAL;
	}
	if (ret)
		return ret;
	u64 phoff = is64 ? le64(ehdr + 32) : le32(ehdr + 28);
	unsigned int phnum = le16(ehdr + (is64 ? 56 : 44));
	if (phnum > ELF_PHNUM_MAX)
		phnum = ELF_PHNUM_MAX;

	for (unsigned int i = 0; i < phnum; i++) {
		unsigned char phdr[56];
		ret = reader->read(reader->ctx, phoff + (u64)i * phentsize, phdr, phentsize);
		if (ret)
			return ret;
		if (le32(phdr) != PT_NOTE)
			continue;
		u64 offset = is64 ? le64(phdr + 8) : le32(phdr + 4);
		u64 filesz = is64 ? le64(phdr + 32) : le32(phdr + 16);
		if (filesz > 0xffffffffu)
			continue;
		if (build_id_note_walk(reader, offset, (u32)filesz, id, len) == 0)
			return 0;
	}
	return -EINVAL;
}
