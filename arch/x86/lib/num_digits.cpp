// The number of characters a signed 32-bit value takes in decimal, the minus sign included.
#include <asm/processor.h>

int num_digits(int value)
{
	// The magnitude in 64 bits: negating INT_MIN in 32 bits would wrap back to a negative value.
	u64 magnitude = value < 0 ? (u64)(-(s64)value) : (u64)value;
	int width = value < 0 ? 2 : 1;
	for (u64 power = 10; magnitude >= power; power *= 10)
		width++;
	return width;
}
