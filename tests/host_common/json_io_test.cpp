/*
 * Checks that doubles survive the way to JSON text and back, with NaN and the infinities carried
 * as strings.
 */
#include "json_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using capfront::json_number;
using capfront::json_to_double;

TEST(JsonIo, DoublesReadBackBitForBit) {
  const double values[] = {0.1, -0.0, 1e-16, 5e-324, 1.7976931348623157e308, 0.5113441455123456, -718.3010634548334};
  for (double v : values) {
    double back = json_to_double(nlohmann::json::parse(json_number(v)), "x");
    // Compares bytes, since == would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&v, &back, sizeof v), 0) << json_number(v);
  }
  EXPECT_EQ(json_number(-0.0), "-0.0");
}

TEST(JsonIo, NonFiniteValuesTravelAsStrings) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json_number(std::nan("")), "\"NaN\"");
  EXPECT_EQ(json_number(inf), "\"Inf\"");
  EXPECT_EQ(json_number(-inf), "\"-Inf\"");
  EXPECT_TRUE(std::isnan(json_to_double("NaN", "x")));
  EXPECT_EQ(json_to_double("-Inf", "x"), -inf);
  // Just the spellings that json_number writes are read back, so lower-case "nan" is refused, and
  // so is a boolean.
  EXPECT_THROW(json_to_double("nan", "input 3"), std::invalid_argument);
  EXPECT_THROW(json_to_double(true, "input 3"), std::invalid_argument);
}

TEST(JsonIo, DumpKeepsOrderAndExactDoubles) {
  capfront::ordered_json j;
  // "b" goes in before "a" because a container that sorts its keys would swap them.
  j["b"] = -0.0;
  j["a"] = {1, std::nan(""), "text"};
  EXPECT_EQ(capfront::dump_json(j), R"({"b": -0.0, "a": [1, "NaN", "text"]})");
}
