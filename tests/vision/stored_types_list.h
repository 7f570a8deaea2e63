// The stored types of block parameters, for tests that run over all of them.
#ifndef TESTS_VISION_STORED_TYPES_LIST_H
#define TESTS_VISION_STORED_TYPES_LIST_H

#include <gtest/gtest.h>

using StoredTypes = ::testing::Types<unsigned char, signed char, unsigned short, short, unsigned int,
				     int, double>;

#endif
