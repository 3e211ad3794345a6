// Internal interface of CPU identification: the steps that the identification files share
// and that host tests drive one by one.
#pragma once

#include <asm/cpufeature.h>
#include <asm/processor.h>

// Command-line search before the option parser runs (at most 2,048 bytes are examined).
// Boolean: 1-based position of word as a whole blank-separated word, 0 when absent, -1 without
// a command line. Value: full length of the value of the last "name=value" word (at most
// size - 1 bytes copied, NUL-terminated), or -1.
int cmdline_find_option_bool(const char *cmdline, const char *word);
int cmdline_find_option(const char *cmdline, const char *name, char *buf, int size);

// The record-level steps of identification.
bool cpuid_present(void);
void cpuid_read_basic(struct cpu_info_record *c);
void cpu_vendor_select(struct cpu_info_record *c);
void cpu_caps_read(struct cpu_info_record *c);
void cpu_address_sizes_read(struct cpu_info_record *c);
void cpu_model_name_read(struct cpu_info_record *c);
// Clears features whose CPUID leaf is above the levels; warn: log each one.
void cpu_level_filter(struct cpu_info_record *c, bool warn);
void cpu_rdrand_check(struct cpu_info_record *c);
void cpu_ppin_probe(struct cpu_info_record *c);
// The "%02x/%02x" or legacy-table name for a record that has no brand string.
void cpu_model_name_fallback(struct cpu_info_record *c);
// The early command-line words (no387, nofxsr, noxsave, ..., fred, clearcpuid=, setcpuid=).
void cpu_early_options_parse(struct cpu_info_record *c, const char *cmdline);
// Bug classification of the boot CPU (once).
void cpu_bugs_classify(struct cpu_info_record *c);

// The built-in vendor records, in the order identification tries them, and the stand-in for an
// unknown vendor.
extern const struct x86_cpu_dev *const x86_cpu_devs[];
extern const unsigned int x86_cpu_devs_count;
extern const struct x86_cpu_dev default_cpu_dev;

// Resets identification's own state (vendor table, forced bits, once-flags) for a new run.
void cpu_identify_state_reset(void);
// Test and restart helpers: back to the state before the first identification.
void topology_state_reset(void);
void cpu_feature_deps_reset(void);
void cr4_state_reset(void);
// "possible_cpus=": the cap on possible CPUs.
int possible_cpus_setup(char *arg);
