// A test fixture base with user memory: each map is a buffer right before an unmapped page,
// filled with 0xAB, and every map is undone after the test.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <vector>

#include "shim.h"

class UserWindowTest : public ::testing::Test {
protected:
	void TearDown() override
	{
		for (void *p : maps)
			shim_user_unmap(p);
	}
	template <typename T>
	T *map(size_t size = sizeof(T))
	{
		void *p = shim_user_map(size);
		maps.push_back(p);
		memset(p, 0xAB, size);
		return (T *)p;
	}
	std::vector<void *> maps;
};
