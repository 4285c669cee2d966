// Command-line options of the tool's commands: "--name", "--name VALUE", "--name=VALUE".
#pragma once

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund_3mf::cli {

// A mistake on the command line; the tool prints it with a pointer to --help.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct OptionSpec {
  std::string_view name;  // with its dashes: "--level"
  bool takes_value = false;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  // Every option given, with its value ("" for a flag).
  std::map<std::string, std::string, std::less<>> options;

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
};

// Parses `args` (the words after the command). "-h" means "--help"; "--" ends
// the options. Throws UsageError for an unknown option, a missing value or an
// option given twice.
ParsedArgs ParseArgs(std::span<const std::string> args, std::span<const OptionSpec> specs);

// The value of an integer option within [min, max]; throws UsageError otherwise.
int ParseIntOption(std::string_view option, std::string_view text, int min, int max);

}  // namespace ovelund_3mf::cli
