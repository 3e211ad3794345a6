// Symbol text of kernel addresses, as the formatter's %pS family prints it.
#pragma once

#include <zantor/types.h>

// The longest symbol text, terminator included.
constexpr size_t KSYM_SYMBOL_LEN = 650;

// Each writes the symbol text of address into buffer (KSYM_SYMBOL_LEN bytes) and returns its
// length. An address without a symbol prints as "0x%lx".
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
// As sprint_symbol, looked up at address - 1 (a return address may lie past its function's end).
int sprint_return_address(char *buffer, unsigned long address);
int sprint_return_address_build_id(char *buffer, unsigned long address);
