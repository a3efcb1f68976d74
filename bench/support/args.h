#pragma once
// Command-line options of the benchmarks: "--name=value".

#include <optional>
#include <string>

namespace bench {

// The value of `arg` when it is "--name=value"; nullopt otherwise.
inline std::optional<std::string> optionValue(const std::string& arg, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.compare(0, prefix.size(), prefix) == 0) return arg.substr(prefix.size());
  return std::nullopt;
}

}  // namespace bench
