// The number grammar of netlists: scale factors, units after them, and what
// is not a number.
#include "netlist.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using capfront::circuit::parse_spice_number;

TEST(SpiceNumber, ReadsPlainExponentAndScaledForms) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0", 0.0},          {"42", 42.0},         {"-3.5", -3.5},        {"+4", 4.0},
      {".5", 0.5},         {"5.", 5.0},          {"1e3", 1e3},          {"2.5E-3", 2.5e-3},
      {"1e+2", 100.0},     {"1T", 1e12},         {"3g", 3e9},           {"1Meg", 1e6},
      {"1MEG", 1e6},       {"2.2meg", 2.2e6},    {"4.7k", 4.7e3},       {"4.7K", 4.7e3},
      {"1m", 1e-3},        {"1M", 1e-3},         {"10u", 10e-6},        {"10n", 10e-9},
      {"10N", 10e-9},      {"33p", 33e-12},      {"2f", 2e-15},         {"1mil", 25.4e-6},
      {"10nF", 10e-9},     {"1kHz", 1e3},        {"5V", 5.0},           {"100ohm", 100.0},
      {"1e3k", 1e6},       {"-2.5e-3u", -2.5e-9}, {"1.5e-400", 0.0},    {"1e-310", 1e-310},
      // A unit that starts with a scale letter is that scale: "F" is femto.
      {"3F", 3e-15},       {"1Farad", 1e-15},
  };
  for (const auto& c : cases) {
    const auto value = parse_spice_number(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(*parse_spice_number("-1e-400")));
}

TEST(SpiceNumber, RefusesWhatIsNoNumber) {
  for (const char* text : {"", "k", "-", ".", "e3", "1e", "1e+", "1..2", "1.2.3", "--1", "+-1", "1k2", "1 k",
                           "nan", "inf", "Inf", "NaN", "1e999", "1e308k", "0x10", "1,5", "{1}"})
    EXPECT_FALSE(parse_spice_number(text)) << "'" << text << "'";
}

}  // namespace
