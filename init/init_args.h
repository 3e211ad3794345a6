// Internal interface of the start-up code: the first user program's arguments and environment,
// the handlers of unknown words, and the state that the start-up steps share.
#pragma once

#include <zantor/init.h>
#include <zantor/types.h>

constexpr unsigned int MAX_INIT_ARGS = 32;
constexpr unsigned int MAX_INIT_ENVS = 32;
constexpr unsigned int INIT_SLOTS = 34;

extern const char *init_argv[INIT_SLOTS];
extern const char *init_envp[INIT_SLOTS];
// Set once when either vector overflows: "init" or "env", and the word.
extern const char *init_overflow_kind;
extern const char *init_overflow_param;

extern const char *init_program_path;
extern const char *rdinit_program_path;
extern bool rdinit_given;

// The boot-option table the handlers walk (the linked table in the kernel image).
extern const struct boot_option_entry *boot_option_table_start, *boot_option_table_end;

int unknown_option_to_init(char *param, char *val, const char *doing, void *arg);
int init_arg_append(char *param, char *val, const char *doing, void *arg);
int early_option_dispatch(char *param, char *val, const char *doing, void *arg);
void print_unknown_bootoptions(void);
// The main parse of the command line (parameters of level -1, unknown words, the words after
// "--"), cutting line into words in place.
struct param_entry;
void boot_command_line_parse(char *line, const struct param_entry *params, unsigned int num);

// The initial RAM disk, as virtual addresses (0 when there is none).
extern unsigned long initrd_start, initrd_end;
extern bool initrd_below_start_ok;
// Cuts a boot-configuration block off the end of the initial RAM disk.
void boot_config_trailer_strip(void);
