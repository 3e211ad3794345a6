// Interim user copies: nothing is copied yet. The destination of a read is zero-filled, as the
// real copies do for every byte they cannot copy.
#include <zantor/string.h>
#include <zantor/uaccess.h>

unsigned long _copy_from_user(void *to, user_ptr<const void>, unsigned long n)
{
	memset(to, 0, n);
	return n;
}

unsigned long _copy_to_user(user_ptr<void>, const void *, unsigned long n)
{
	return n;
}
