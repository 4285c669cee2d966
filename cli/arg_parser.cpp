// Option parsing against a table of known options.
#include "arg_parser.hpp"

#include <charconv>

namespace ovelund_3mf::cli {
namespace {

// Names must match whole, so "--lev" does not find "--level". The result points into the caller's
// table.
const OptionSpec* FindSpec(std::span<const OptionSpec> specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Receives the name with any "=value" already cut off by ParseArgs, so "--key=abc" is refused
// without echoing "abc".
[[noreturn]] void FailUnknown(std::string_view name) {
  if (name == "--key") {
    throw UsageError(
        "a key is never taken from the command line, where other users can read it; "
        "put it in a file and pass --key-file FILE");
  }
  throw UsageError("unknown option '" + std::string(name) + "'");
}

}  // namespace

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

ParsedArgs ParseArgs(std::span<const std::string> args, std::span<const OptionSpec> specs) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" is too short to be an option and counts as a positional; after "--", so does a
    // word such as "-part.stl" or a second "--".
    if (options_ended || word.size() < 2 || word[0] != '-') {
      parsed.positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const size_t equals = word.find('=');
    // Without "=", `equals` is npos and substr keeps the whole word. "--name=a=b" splits at the
    // first "=" and gives the value "a=b".
    std::string name = word == "-h" ? "--help" : word.substr(0, equals);
    const OptionSpec* spec = FindSpec(specs, name);
    if (spec == nullptr) FailUnknown(name);
    std::string value;
    if (spec->takes_value && equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (spec->takes_value) {
      if (i + 1 >= args.size()) throw UsageError("option '" + name + "' needs a value");
      // The next word is taken even if it starts with a dash: "--level -1" yields "-1", which is
      // left to the option's range check.
      value = args[++i];
    } else if (equals != std::string::npos) {
      throw UsageError("option '" + name + "' takes no value");
    }
    // emplace refuses an existing key, which is how repeats are noticed. "-h --help" counts as
    // one, since both are stored as "--help".
    if (!parsed.options.emplace(name, std::move(value)).second) {
      throw UsageError("option '" + name + "' given twice");
    }
  }
  return parsed;
}

int ParseIntOption(std::string_view option, std::string_view text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no spaces and takes no "+". Empty or overflowing text sets `error`; "5x"
  // parses 5 but leaves `ptr` before `end`, so the leftover character is what rejects it.
  if (error != std::errc() || ptr != end || value < min || value > max) {
    throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max) + ", got '" + std::string(text) + "'");
  }
  return value;
}

}  // namespace ovelund_3mf::cli
