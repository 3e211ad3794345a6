// The port-access operations of the console; filled at run time (no static pointers).
#include "boot.h"

struct port_ops port_ops;

void boot_port_ops_direct()
{
	port_ops.read_byte = direct_inb;
	port_ops.write_byte = direct_outb;
	port_ops.write_word = direct_outw;
}
