// Sorts the exception table of a linked kernel image in place, by absolute instruction address,
// and clears main_extable_sort_needed so that start-up does not sort it again. The records are
// place-relative: each moved record is rewritten for its new position.
#include <algorithm>

#include "elf32.h"

static const char *const tool = "sortextable";

struct Record {
	uint32_t insn, fixup, data;  // absolute addresses and the data word
};

int main(int argc, char **argv)
{
	if (argc != 2)
		fail(tool, "usage: sortextable <kernel ELF>");
	Elf32 elf(tool, argv[1]);

	int table = -1;
	for (unsigned i = 0; i < elf.eh.shnum; i++) {
		if (elf.section_name(i) == "__ex_table")
			table = (int)i;
	}
	if (table < 0)
		fail(tool, "no __ex_table section");
	Elf32Shdr sh = elf.shdr((unsigned)table);
	if (sh.size % 12)
		fail(tool, "__ex_table size is not a multiple of 12");

	std::vector<Record> records;
	for (uint32_t off = 0; off < sh.size; off += 12) {
		uint32_t addr = sh.addr + off;
		Record r;
		r.insn = addr + elf.at<uint32_t>(sh.offset + off);
		r.fixup = addr + 4 + elf.at<uint32_t>(sh.offset + off + 4);
		r.data = elf.at<uint32_t>(sh.offset + off + 8);
		records.push_back(r);
	}
	std::stable_sort(records.begin(), records.end(),
			 [](const Record &a, const Record &b) { return a.insn < b.insn; });
	for (size_t i = 0; i < records.size(); i++) {
		uint32_t addr = sh.addr + (uint32_t)(i * 12);
		uint32_t words[3] = { records[i].insn - addr, records[i].fixup - (addr + 4), records[i].data };
		std::memcpy(elf.data.data() + sh.offset + i * 12, words, sizeof(words));
	}

	// The flag lives in an allocated section: its file offset follows from that section's.
	uint32_t flag = elf.symbol("main_extable_sort_needed");
	bool cleared = false;
	for (unsigned i = 0; i < elf.eh.shnum && !cleared; i++) {
		Elf32Shdr s = elf.shdr(i);
		if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || flag < s.addr || flag + 4 > s.addr + s.size)
			continue;
		uint32_t zero = 0;
		std::memcpy(elf.data.data() + s.offset + (flag - s.addr), &zero, 4);
		cleared = true;
	}
	if (!cleared)
		fail(tool, "main_extable_sort_needed is not in a section with file contents");
	write_file(tool, argv[1], elf.data);
	return 0;
}
