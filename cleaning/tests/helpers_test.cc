#include "cleaning/helpers.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { SUCCEED(); }
