// Host tests of the string and memory functions and of the character-class table.
#include <gtest/gtest.h>

#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/string.h>

#include "shim/shim.h"

TEST(Strscpy, Smoke)
{
	char buf[4];

	EXPECT_EQ(zk::strlen("abc"), 3u);
	EXPECT_EQ(sized_strscpy(buf, "abc", 4), 3);
}
