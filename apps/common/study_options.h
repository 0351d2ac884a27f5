// The options of a sweep or Monte Carlo that both tools take alike.
#pragma once

#include "cli_forward.h"

#include <cstdint>
#include <string>

namespace capfront::tools {

// --seed: a whole number from 0 to 2^64 - 1 written in decimal digits; a
// sign, a fraction, an exponent or a value out of that range is a usage
// error, never wrapped or saturated into another seed.
CLI::Option* add_seed_option(CLI::App& command, std::uint64_t& seed, const std::string& description);

// --jobs: threads, 0 (every core) to 4096.
CLI::Option* add_jobs_option(CLI::App& command, int& jobs, const std::string& description);

}  // namespace capfront::tools
