/*
 * Checks only that the JSON reader links and parses an empty object.
 */
#include <gtest/gtest.h>
#include "base/json_reader.hpp"
TEST(base_smoke, builds) { EXPECT_TRUE(tw::base::parse_json_strict("{}").has_value()); }
