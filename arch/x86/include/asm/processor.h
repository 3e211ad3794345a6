// The per-CPU identification record (`cpu_info_record`), the vendor records and the entry
// points of CPU identification. The entry code fills the boot CPU's first fields through the
// CPUINFO_* offsets below, before any C code runs.
#pragma once

#define CPUINFO_MODEL            0
#define CPUINFO_FAMILY           1
#define CPUINFO_STEPPING         4
#define CPUINFO_CPUID_LEVEL      36
#define CPUINFO_CAPABILITY       40
#define CPUINFO_VENDOR_ID        136

#ifndef __ASSEMBLY__
#include <asm/cpufeatures.h>
#include <zantor/percpu.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

// Vendor numbers (`vendor`).
constexpr u8 X86_VENDOR_INTEL = 0;
constexpr u8 X86_VENDOR_CYRIX = 1;
constexpr u8 X86_VENDOR_AMD = 2;
constexpr u8 X86_VENDOR_UMC = 3;
constexpr u8 X86_VENDOR_CENTAUR = 5;
constexpr u8 X86_VENDOR_TRANSMETA = 7;
constexpr u8 X86_VENDOR_NSC = 8;
constexpr u8 X86_VENDOR_HYGON = 9;
constexpr u8 X86_VENDOR_ZHAOXIN = 10;
constexpr u8 X86_VENDOR_VORTEX = 11;
constexpr u8 X86_VENDOR_UNKNOWN = 0xff;

// Where the CPU sits, decoded from its APIC ID (see asm/topology.h). 255 in cu_id, llc_id and
// l2c_id means none or unknown.
struct cpu_topology {
	u32 apicid;
	u32 initial_apicid;       // from CPUID
	u32 pkg_id;
	u32 die_id;
	u32 cu_id;
	u32 core_id;
	u32 logical_pkg_id;
	u32 logical_die_id;
	u32 logical_core_id;
	u32 amd_node_id;
	u32 llc_id;
	u32 l2c_id;
	u32 cpu_type;             // hybrid core type: Intel in bits 31:24, AMD in bits 31:28
};
static_assert(sizeof(struct cpu_topology) == 52);

struct cpu_info_record {
	// model, family, vendor and a pad byte read as one little-endian word: vendor_family_model().
	u8 model;
	u8 family;
	u8 vendor;
	u8 reserved;
	u8 stepping;
	u32 vmx_capability[5];
	u8 virt_bits;
	u8 phys_bits;
	u32 extended_cpuid_level; // highest 0x8000xxxx leaf, 0 when none
	s32 cpuid_level;          // highest basic leaf; -1 without CPUID
	u32 capability[NCAPINTS + NBUGINTS]; // bit n of word w is feature (or bug) w*32+n
	char vendor_id[16];
	char model_id[64];
	struct cpu_topology topo;
	u32 cache_size;           // KB
	s32 cache_alignment;      // bytes
	u32 power;                // CPUID 0x80000007 EDX
	unsigned long loops_per_jiffy;
	u64 ppin;
	u16 clflush_size;         // bytes
	u16 booted_cores;
	u16 cpu_index;
	u32 microcode;
	u8 cache_bits;
	u8 initialized : 1;
};
static_assert(__builtin_offsetof(cpu_info_record, model) == CPUINFO_MODEL);
static_assert(__builtin_offsetof(cpu_info_record, family) == CPUINFO_FAMILY);
static_assert(__builtin_offsetof(cpu_info_record, vendor) == 2);
static_assert(__builtin_offsetof(cpu_info_record, stepping) == CPUINFO_STEPPING);
static_assert(__builtin_offsetof(cpu_info_record, vmx_capability) == 8);
static_assert(__builtin_offsetof(cpu_info_record, virt_bits) == 28);
static_assert(__builtin_offsetof(cpu_info_record, extended_cpuid_level) == 32);
static_assert(__builtin_offsetof(cpu_info_record, cpuid_level) == CPUINFO_CPUID_LEVEL);
static_assert(__builtin_offsetof(cpu_info_record, capability) == CPUINFO_CAPABILITY);
static_assert(__builtin_offsetof(cpu_info_record, vendor_id) == CPUINFO_VENDOR_ID);
static_assert(__builtin_offsetof(cpu_info_record, model_id) == 152);
static_assert(__builtin_offsetof(cpu_info_record, topo) == 216);
static_assert(__builtin_offsetof(cpu_info_record, cache_size) == 268);
static_assert(__builtin_offsetof(cpu_info_record, loops_per_jiffy) == 280);
static_assert(__builtin_offsetof(cpu_info_record, ppin) == 284);
static_assert(__builtin_offsetof(cpu_info_record, clflush_size) == 292);
static_assert(__builtin_offsetof(cpu_info_record, microcode) == 300);
static_assert(__builtin_offsetof(cpu_info_record, cache_bits) == 304);
static_assert(sizeof(struct cpu_info_record) == 308);

// vendor << 16 | family << 8 | model: how model tables compare processors.
static inline u32 vendor_family_model(const struct cpu_info_record *c)
{
	return (u32)c->vendor << 16 | (u32)c->family << 8 | c->model;
}
constexpr u32 VFM_MAKE(u8 vendor, u8 family, u8 model)
{
	return (u32)vendor << 16 | (u32)family << 8 | model;
}

extern "C" struct cpu_info_record boot_cpu_data;
DECLARE_PER_CPU(struct cpu_info_record, cpu_info);
// CR4 bits the memory set-up wants on every CPU from its first instruction with paging.
extern "C" u32 mmu_cr4_features;

// Decoding of a CPUID leaf-1 signature.
static inline u32 x86_family(u32 sig)
{
	u32 family = (sig >> 8) & 0xf;
	return family == 0xf ? family + ((sig >> 20) & 0xff) : family;
}
static inline u32 x86_model(u32 sig)
{
	u32 model = (sig >> 4) & 0xf;
	return ((sig >> 8) & 0xf) >= 6 ? model + (((sig >> 16) & 0xf) << 4) : model;
}
static inline u32 x86_stepping(u32 sig) { return sig & 0xf; }

// Characters needed to print value in decimal, the minus sign included.
int num_digits(int value);

// The early random number for memory-layout randomisation. With a purpose, the sources used are
// named on the early console ("<purpose> KASLR using RDRAND RDTSC...").
struct random_early_ops {
	bool (*rdrand)(u32 *value);
	u64 (*rdtsc)(void);
	u8 (*port_read)(u16 port);
	void (*port_write)(u8 value, u16 port);
	void (*print)(const char *text);
};
u32 random_early_mix(const struct random_early_ops *ops, const char *purpose);
u32 random_early_long(const char *purpose);

// One legacy model-name row: names by model number for one family (0 ends the list).
struct legacy_model_names {
	int family;
	const char *names[16];
};

// One supported vendor. Every hook is optional.
struct x86_cpu_dev {
	const char *name;
	const char *ident[2];     // CPUID vendor strings; the second may be null
	void (*early_init)(struct cpu_info_record *c);
	void (*bsp_init)(struct cpu_info_record *c);
	void (*init)(struct cpu_info_record *c);
	void (*identify)(struct cpu_info_record *c);
	void (*detect_tlb)(struct cpu_info_record *c);
	int vendor;
	// L2 size in KB as CPUID reports it → the size to believe.
	unsigned int (*legacy_cache_size)(struct cpu_info_record *c, unsigned int size);
	struct legacy_model_names legacy_models[5];
};

constexpr unsigned int X86_VENDOR_RECORDS_MAX = 12;
// The vendor records in the order the identification tries them, and the one selected for
// the CPU being identified.
extern const struct x86_cpu_dev *vendor_records[X86_VENDOR_RECORDS_MAX];
extern const struct x86_cpu_dev *this_cpu_dev;

// Last-level TLB sizes the vendor's detect_tlb hook fills (0 until the vendor code does).
enum tlb_size_index { ENTRIES_4K, ENTRIES_2M, ENTRIES_4M, ENTRIES_1G, ENTRIES_NR };
extern u16 tlb_lli[ENTRIES_NR];
extern u16 tlb_lld[ENTRIES_NR];

// The boot CPU before memory management: vendor, features, early options, topology, bugs.
void cpu_identify_early(const char *cmdline);
// Full identification of one CPU into its record.
void cpu_identify(struct cpu_info_record *c);
// A CPU being brought online, on that CPU.
void cpu_identify_secondary(unsigned int cpu);
// The last architecture step on the boot CPU.
void cpu_finalize_boot(void);
// The calling CPU's TSS, task register, CPU-number segment and IDT; then its CR4 bits, stacks,
// LDT, debug registers, double-fault task and GDT; and its SYSENTER registers.
void cpu_exception_state_init(void);
void cpu_state_init(void);
void sysenter_msrs_init(void);
// The second hardware-capability word for user programs.
extern u32 elf_hwcap2;
void cpu_info_print(const struct cpu_info_record *c);
// IA32_ARCH_CAPABILITIES when the CPU has it, else 0.
u64 arch_cap_msr_read(void);
// "L2 size from the cachesize= option": -1 when not given.
extern int cachesize_override;
// Whether the processor serial number is disabled (the default; "serialnumber" keeps it).
extern bool disable_x86_serial_nr;

constexpr u32 X86_CR0_WP = 1u << 16;

// Control register 4: each CPU keeps a shadow; every write goes through it. Once pinning is on
// (end of the boot CPU's set-up), UMIP, FSGSBASE, SMEP, SMAP and CET keep their boot values.
constexpr u32 X86_CR4_VME = 1u << 0;
constexpr u32 X86_CR4_PVI = 1u << 1;
constexpr u32 X86_CR4_TSD = 1u << 2;
constexpr u32 X86_CR4_DE = 1u << 3;
constexpr u32 X86_CR4_UMIP = 1u << 11;
constexpr u32 X86_CR4_FSGSBASE = 1u << 16;
constexpr u32 X86_CR4_PCIDE = 1u << 17;
constexpr u32 X86_CR4_SMEP = 1u << 20;
constexpr u32 X86_CR4_SMAP = 1u << 21;
constexpr u32 X86_CR4_CET = 1u << 23;
constexpr u32 X86_CR4_PINNED_MASK = X86_CR4_UMIP | X86_CR4_FSGSBASE | X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_CET;
static_assert(X86_CR4_PINNED_MASK == 0xb10800);

// This CPU's shadow from the register (a CPU coming up, before any other CR4 access).
void cr4_shadow_init(void);
u32 cr4_read_shadow(void);
// Interrupts already off: new = (shadow AND NOT clear) OR set, written only when it changes.
void cr4_update_irqsoff(u32 set, u32 clear);
void cr4_bits_set(u32 mask);
void cr4_bits_clear(u32 mask);
// Records the boot CPU's pinned bits and turns pinning on.
void cr4_pinning_enable(void);
// Writes CR4, restoring pinned bits that value tried to change (one warning per boot).
void native_write_cr4(u32 value);
// A CPU coming up: CR4 from the register, PCIDE when pcid is set, the pinned bits; sets the shadow.
void cr4_init_from_hw(void);
// Writes CR0; once pinning is on, a value without WP is written again with WP (one warning).
void native_write_cr0(u32 value);

static inline void cpu_relax(void) { __asm__ __volatile__("pause" ::: "memory"); }

// Process context (arch/x86/kernel/process*.cpp).
struct task_struct;
struct pt_regs;
struct clone_request;
struct mm_struct;

// Bytes kept free above a task's register frame at the top of its kernel stack.
constexpr unsigned long TASK_STACK_PADDING = 8;

// The saved user register frame at the top of a task's kernel stack.
struct pt_regs *task_pt_regs(const struct task_struct *task);
// Copies the task record into a new one and zeroes the rest of the allocation (the FPU record).
[[nodiscard]] int task_record_dup(struct task_struct *dst, const struct task_struct *src);
// The new task's stack frames, x86 state and FPU record; a user child's register frame is the
// caller's with EAX 0 and req's stack and TLS. 0, or the TLS installation's error.
[[nodiscard]] int thread_copy(struct task_struct *p, const struct clone_request *req);
// At exec: registers for a fresh program image, the state the old image left, and the per-task
// processor controls that do not survive exec.
void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp);
void thread_flush(void);
void exec_arch_setup(void);
// At exit: the x86 resources of the exiting task.
void thread_exit_cleanup(struct task_struct *p);

// CPUID faulting of this CPU (preemption off): Intel's MISC_FEATURES_ENABLES bit 0, AMD's HWCR
// bit 35, nothing elsewhere.
void cpuid_fault_switch(bool on);
// RDTSC in user mode: 1 allowed, 2 raises SIGSEGV. get stores the current task's mode as a
// 4-byte user value; set takes 1 or 2 (else -EINVAL).
constexpr unsigned int TSC_MODE_ENABLE = 1;
constexpr unsigned int TSC_MODE_SIGSEGV = 2;
[[nodiscard]] int tsc_mode_get(user_ptr<u32> where);
[[nodiscard]] int tsc_mode_set(unsigned int mode);
// arch_prctl options.
constexpr int ARCH_GET_CPUID = 0x1011;
constexpr int ARCH_SET_CPUID = 0x1012;
constexpr int ARCH_XSTATE_FIRST = 0x1021;
constexpr int ARCH_XSTATE_LAST = 0x1025;
long sys_arch_prctl(int option, unsigned long arg2);

// The initial user stack pointer, lowered by up to 8 KiB at random unless the task or the
// system turned randomisation off, then 16-byte aligned.
unsigned long stack_align_random(unsigned long sp);
// A random page-aligned program break within 32 MiB above the current one.
unsigned long brk_randomize(struct mm_struct *mm);
#endif
