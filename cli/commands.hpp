// The commands of the ovelund-3mf tool and its exit statuses.
#pragma once

#include <span>
#include <string>

namespace ovelund_3mf::cli {

inline constexpr int kExitOk = 0;
// detect: the package carries no readable payload; mark: none could be hidden.
inline constexpr int kExitNoPayload = 1;
inline constexpr int kExitError = 2;

// Each takes the words after its command name and returns the exit status.
// Errors are thrown (UsageError, ReadError, the library's errors) and turned
// into messages by main().
int RunConvert(std::span<const std::string> args);
int RunDetect(std::span<const std::string> args);
int RunExampleMesh(std::span<const std::string> args);
int RunInfo(std::span<const std::string> args);
int RunMark(std::span<const std::string> args);
int RunRender(std::span<const std::string> args);

}  // namespace ovelund_3mf::cli
