// The command-line parser's refusals in the tools' own words: which option or argument, and what
// it takes, in place of the parser's generic texts ("At Most 1 required but received 2").
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kv::cli {

// What an option or argument takes, as a refusal says it: "sim, sim:FILE or i2c:/dev/i2c-N"
// for a GAUGE. Known value names have their own words; a positional argument is told by its
// description; anything else by its value name.
std::string Expectation(const CLI::Option& option);

// `error`, thrown while `app` parsed a command line, as one line naming the option (or, within
// a command, "COMMAND ARGUMENT") and what it expects. An error the parser words in no known way
// keeps its own text.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error);

}  // namespace kv::cli
