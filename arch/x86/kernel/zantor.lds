/*
 * Layout of the kernel image: linked at virtual 0xC1000000 for physical 0x1000000, text first,
 * then read-only data and the start-up tables, writable data, the start-up region that is freed
 * once the system runs, and the zero-initialised area last (the boot image relocates everything
 * below it).
 */
OUTPUT_FORMAT("elf32-i386", "elf32-i386", "elf32-i386")
OUTPUT_ARCH(i386)

LOAD_OFFSET = 0xC0000000;
ENTRY(phys_startup_32)

PHDRS {
	text PT_LOAD FLAGS(5);
	data PT_LOAD FLAGS(7);
	note PT_NOTE FLAGS(0);
}

SECTIONS
{
	. = 0xC1000000;
	_text = .;
	.text : AT(ADDR(.text) - LOAD_OFFSET) {
		*(.head.text)
		*(.text .text.*)
		*(.altinstr_aux)
	} :text
	/* Lock entry points and slow paths in one range, for in_lock_functions. */
	spin_lock_text : AT(ADDR(spin_lock_text) - LOAD_OFFSET) {
		__start_spin_lock_text = .;
		*(spin_lock_text)
		__stop_spin_lock_text = .;
	} :text
	_etext = .;

	. = ALIGN(4096);
	.rodata : AT(ADDR(.rodata) - LOAD_OFFSET) {
		__start_rodata = .;
		*(.rodata .rodata.*)
	} :text
	.notes : AT(ADDR(.notes) - LOAD_OFFSET) {
		__start_notes = .;
		*(.note.gnu.build-id)
		*(.note .note.*)
		__stop_notes = .;
	} :text :note
	__ex_table : AT(ADDR(__ex_table) - LOAD_OFFSET) {
		. = ALIGN(4);
		__start___ex_table = .;
		*(__ex_table)
		__stop___ex_table = .;
	} :text
	__ksymtab : AT(ADDR(__ksymtab) - LOAD_OFFSET) {
		. = ALIGN(4);
		__start___ksymtab = .;
		*(SORT(___ksymtab+*))
		__stop___ksymtab = .;
		__start___kcrctab = .;
		*(SORT(___kcrctab+*))
		__stop___kcrctab = .;
		*(__ksymtab_strings)
	} :text
	__param : AT(ADDR(__param) - LOAD_OFFSET) {
		. = ALIGN(4);
		__start___param = .;
		*(__param)
		__stop___param = .;
	} :text
	/* Boot-time code patching: alternative records, their replacements, LOCK-prefix sites. */
	.altinstructions : AT(ADDR(.altinstructions) - LOAD_OFFSET) {
		__alt_instructions = .;
		*(.altinstructions)
		__alt_instructions_end = .;
	} :text
	.altinstr_replacement : AT(ADDR(.altinstr_replacement) - LOAD_OFFSET) {
		*(.altinstr_replacement)
	} :text
	.smp_locks : AT(ADDR(.smp_locks) - LOAD_OFFSET) {
		. = ALIGN(4);
		__smp_locks = .;
		*(.smp_locks)
		__smp_locks_end = .;
	} :text
	__end_rodata = .;

	/*
	 * Per-CPU variables: the image each possible CPU's unit is copied from at start-up. Ahead
	 * of .data, whose .data.* pattern would otherwise take them.
	 */
	. = ALIGN(4096);
	.data..percpu : AT(ADDR(.data..percpu) - LOAD_OFFSET) {
		__per_cpu_start = .;
		*(.data..percpu..page_aligned)
		*(.data..percpu)
		__per_cpu_end = .;
	} :data

	. = ALIGN(4096);
	.data : AT(ADDR(.data) - LOAD_OFFSET) {
		_sdata = .;
		*(.data..page_aligned)
		*(.data .data.*)
		/* The once-only flags of warning sites, cleared together by a reset. */
		__start_warn_once = .;
		*(warn_once)
		__stop_warn_once = .;
	} :data
	/* Written at run time: the once bit of each warning site. */
	__bug_table : AT(ADDR(__bug_table) - LOAD_OFFSET) {
		. = ALIGN(4);
		__start___bug_table = .;
		*(__bug_table)
		__stop___bug_table = .;
		_edata = .;
	} :data

	/* Start-up code and data: freed after the last initcall. */
	. = ALIGN(4096);
	__init_begin = .;
	.init.text : AT(ADDR(.init.text) - LOAD_OFFSET) {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	} :data
	.init.data : AT(ADDR(.init.data) - LOAD_OFFSET) {
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		. = ALIGN(16);
		__setup_start = .;
		*(.init.setup)
		__setup_end = .;
		__initcall_start = .;
		*(.initcallearly.init)
		__initcall0_start = .; *(.initcall0.init)
		__initcall1_start = .; *(.initcall1.init)
		__initcall2_start = .; *(.initcall2.init)
		__initcall3_start = .; *(.initcall3.init)
		__initcall4_start = .; *(.initcall4.init)
		__initcall5_start = .; *(.initcall5.init)
		__initcall6_start = .; *(.initcall6.init)
		__initcall7_start = .; *(.initcall7.init) *(.initcall7s.init)
		__initcall_end = .;
		. = ALIGN(4);
		__selftest_start = .;
		*(.selftest)
		__selftest_end = .;
		. = ALIGN(4);
		__bench_start = .;
		*(.bench)
		__bench_end = .;
		__bench_late_start = .;
		*(.bench_late)
		__bench_late_end = .;
	} :data
	. = ALIGN(4096);
	__init_end = .;

	/* Zero-initialised data last: the initial page directory first. */
	.bss : AT(ADDR(.bss) - LOAD_OFFSET) {
		__bss_start = .;
		*(.bss..pgdir)
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4);
		__bss_stop = .;
	} :data
	. = ALIGN(4096);
	_end = .;

	/DISCARD/ : {
		*(.eh_frame) *(.eh_frame_hdr) *(.note.GNU-stack) *(.comment)
		*(.interp) *(.dynsym) *(.dynstr) *(.dynamic) *(.gnu.hash) *(.hash)
	}
}

phys_startup_32 = startup_32 - LOAD_OFFSET;
ASSERT(_end - _text <= 0x10000000, "kernel image too large")
