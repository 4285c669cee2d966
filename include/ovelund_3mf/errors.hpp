// The two exception types the library throws: rejected input and failed output.
#pragma once

#include <stdexcept>
#include <string>

namespace ovelund_3mf {

// Input the library rejects: validation, builder misuse, non-finite coordinates,
// misuse of the ZIP writer's states.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
  explicit InputError(const char* message) : std::runtime_error(message) {}
  ~InputError() override;
};

// A failure of the output: opening, writing, renaming, directory creation,
// a deflate stream error, a failed self-check.
class IOError : public std::runtime_error {
 public:
  explicit IOError(const std::string& message) : std::runtime_error(message) {}
  explicit IOError(const char* message) : std::runtime_error(message) {}
  ~IOError() override;
};

}  // namespace ovelund_3mf
