// Build IDs: the note walk over fixtures, and ELF files read through a file reader compared
// with what readelf reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zantor/buildid.h>
#include <zantor/errno.h>

namespace {

void note(std::vector<unsigned char> &out, const char *name, unsigned int namesz, unsigned int descsz,
	  unsigned int type, unsigned char fill)
{
	auto word = [&](unsigned int v) {
		for (int i = 0; i < 4; i++)
			out.push_back((unsigned char)(v >> (8 * i)));
	};
	word(namesz);
	word(descsz);
	word(type);
	for (unsigned int i = 0; i < (namesz + 3) / 4 * 4; i++)
		out.push_back(i < namesz ? (unsigned char)name[i] : 0);
	for (unsigned int i = 0; i < (descsz + 3) / 4 * 4; i++)
		out.push_back(i < descsz ? (unsigned char)(fill + i) : 0);
}

TEST(BuildIdTest, NoteWalkRows)
{
	unsigned char id[BUILD_ID_SIZE_MAX];
	unsigned int len = 0;

	std::vector<unsigned char> notes;
	note(notes, "GNU", 4, 21, 3, 0x10);   // too long: skipped
	note(notes, "Go", 3, 8, 3, 0x20);     // wrong name: skipped
	note(notes, "GNU", 4, 8, 3, 0x40);
	memset(id, 0xee, sizeof(id));
	ASSERT_EQ(build_id_from_notes(notes.data(), id, notes.size(), &len), 0);
	EXPECT_EQ(len, 8u);
	for (unsigned int i = 0; i < BUILD_ID_SIZE_MAX; i++)
		EXPECT_EQ(id[i], i < 8 ? 0x40 + i : 0) << i;

	std::vector<unsigned char> full;
	note(full, "GNU", 4, 20, 3, 1);
	ASSERT_EQ(build_id_from_notes(full.data(), id, full.size(), &len), 0);
	EXPECT_EQ(len, 20u);
	EXPECT_EQ(id[19], 20);

	std::vector<unsigned char> overflow;
	note(overflow, "GNU", 0xfffffffe, 0, 3, 0);
	EXPECT_EQ(build_id_from_notes(overflow.data(), id, overflow.size(), &len), -EINVAL);
	std::vector<unsigned char> none;
	note(none, "XYZ", 4, 4, 1, 0);
	EXPECT_EQ(build_id_from_notes(none.data(), id, none.size(), &len), -EINVAL);
}

int file_read(void *ctx, u64 offset, void *buf, u32 len)
{
	int fd = *(int *)ctx;
	return pread(fd, buf, len, (off_t)offset) == (ssize_t)len ? 0 : -EIO;
}

std::string readelf_build_id(const std::string &path)
{
	std::string cmd = "readelf -n " + path + " | sed -n 's/.*Build ID: *//p'";
	FILE *p = popen(cmd.c_str(), "r");
	char buf[128] = "";
	if (p) {
		if (!fgets(buf, sizeof(buf), p))
			buf[0] = '\0';
		pclose(p);
	}
	std::string s = buf;
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	return s;
}

TEST(BuildIdTest, ElfFilesMatchReadelf)
{
	char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(n, 0);
	self[n] = '\0';
	// A 32-bit executable (this test) and a 64-bit program of the build machine.
	for (const std::string &path : { std::string(self), std::string("/bin/true") }) {
		SCOPED_TRACE(path);
		std::string expected = readelf_build_id(path);
		ASSERT_FALSE(expected.empty());
		int fd = open(path.c_str(), O_RDONLY);
		ASSERT_GE(fd, 0);
		build_id_reader reader = { file_read, &fd };
		unsigned char id[BUILD_ID_SIZE_MAX];
		unsigned int len = 0;
		ASSERT_EQ(elf_build_id_read(&reader, id, &len), 0);
		close(fd);
		std::string hex;
		for (unsigned int i = 0; i < len; i++) {
			char b[3];
			snprintf(b, sizeof(b), "%02x", id[i]);
			hex += b;
		}
		EXPECT_EQ(hex, expected);
	}
}

TEST(BuildIdTest, NotAnExecutable)
{
	std::vector<unsigned char> rel(64, 0);
	memcpy(rel.data(), "\177ELF\001\001\001", 7);
	rel[16] = 1;  // relocatable
	int fd = -1;
	(void)fd;
	struct mem {
		static int read(void *ctx, u64 off, void *buf, u32 len)
		{
			auto *v = (std::vector<unsigned char> *)ctx;
			if (off + len > v->size())
				return -EIO;
			memcpy(buf, v->data() + off, len);
			return 0;
		}
	};
	build_id_reader reader = { mem::read, &rel };
	unsigned char id[BUILD_ID_SIZE_MAX];
	unsigned int len;
	EXPECT_EQ(elf_build_id_read(&reader, id, &len), -EINVAL);
}

} // namespace
