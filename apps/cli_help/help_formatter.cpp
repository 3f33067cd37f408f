// The layout of a command-line tool's help.
#include "help_formatter.h"

#include <sstream>

#include "fit_to_width.h"

namespace kv::cli {

namespace {

// A command's arguments as its usage names them: "ID", "[COMMAND]".
std::string PositionalNames(const CLI::App* app) {
  // Each name gets a leading space so the result appends straight onto the usage line. A required
  // ID and an optional COMMAND give " ID [COMMAND]", and no positionals give "".
  std::string names;
  for (const CLI::Option* option : app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
    const std::string name = option->get_name();
    names += " " + (option->get_required() ? name : "[" + name + "]");
  }
  return names;
}

// The groups of options each start with a blank line, and some also end with one.
std::string WithoutDoubleBlankLines(std::string text) {
  // The search resumes at the same place, so a longer run shrinks by one newline per pass: four
  // newlines become three, then two.
  for (std::size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

bool HasNamedCommands(const CLI::App* app) {
  // Only commands with a name count, so unnamed ones leave the usage line without its command
  // part.
  return !app->get_subcommands([](const CLI::App* c) { return !c->get_name().empty(); }).empty();
}

}  // namespace

// Renames the parser's headings. make_usage reads "SUBCOMMAND" through get_label, so the usage
// line shows COMMAND.
HelpFormatter::HelpFormatter(std::string usageTail) : usageTail_(std::move(usageTail)) {
  label("Positionals", "Arguments");
  label("SUBCOMMAND", "COMMAND");
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
  std::ostringstream out;
  out << make_usage(app, name);
  const std::string description = app->get_description();
  if (!description.empty()) out << description << "\n";
  out << make_positionals(app);
  out << make_groups(app, mode);
  out << make_subcommands(app, mode);
  const std::string footer = make_footer(app);
  if (!footer.empty()) out << "\n" << footer;
  // Blank-line runs are collapsed before fitting, so the width breaks see the final text.
  return FitToWidth(WithoutDoubleBlankLines(out.str()));
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
  std::string usage = get_label("Usage") + ": " + name;
  if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) {
    usage += " [" + get_label("OPTIONS") + "]";
  }
  usage += PositionalNames(app);
  // With options, a required ID and named commands, the usage reads "Usage: NAME [OPTIONS] ID
  // COMMAND [ARGS]", followed by usageTail_.
  if (HasNamedCommands(app)) usage += " " + get_label("SUBCOMMAND") + " [ARGS]";
  return usage + usageTail_ + "\n";
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool isPositional) const {
  if (isPositional) return option->get_name();
  std::string names;
  // Short names come before long ones: short o and long out give "-o, --out".
  for (const auto& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const auto& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  // Only what the option takes: its defaults and rules are said in its description.
  if (option->get_positional() || option->get_type_size() == 0) return {};
  return " " + option->get_type_name();
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
  std::ostringstream out;
  // The command's name and its arguments fill the name column, and its description follows at the
  // formatter's column width.
  CLI::detail::format_help(out, command->get_name() + PositionalNames(command), command->get_description(),
                           get_column_width());
  return out.str();
}

void UseHelpFormatter(CLI::App& app, std::string usageTail, std::size_t nameColumn) {
  auto formatter = std::make_shared<HelpFormatter>(std::move(usageTail));
  formatter->column_width(nameColumn);
  app.formatter(formatter);
}

}  // namespace kv::cli
