// The layout of a command-line tool's help, made from its option and command declarations:
// usage first, then the description, arguments, options, commands and the footer, every line
// fitted to 80 columns.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace kv::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  // `usageTail` follows the usage line's options and arguments, e.g. " [STEP ...]".
  explicit HelpFormatter(std::string usageTail = {});

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;
  std::string make_option_name(const CLI::Option* option, bool isPositional) const override;
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_subcommand(const CLI::App* command) const override;

 private:
  std::string usageTail_;
};

// Gives `app` (and the commands added to it afterwards) the help layout; the option names
// column is `nameColumn` wide.
void UseHelpFormatter(CLI::App& app, std::string usageTail = {}, std::size_t nameColumn = 22);

}  // namespace kv::cli
