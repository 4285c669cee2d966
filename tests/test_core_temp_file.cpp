// Tests of the temporary file behind WriteToFile: its name, its place beside
// the target, its size check and its removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/temp_file.hpp"
#include "core_fixtures.hpp"
#include "scratch_directory.hpp"

namespace ovelund_3mf {
namespace {

namespace fs = std::filesystem;
using testing::DirectoryListing;
using testing::ErrorMessage;

// A fresh directory per test; the working directory is restored afterwards.
class WriteFileTest : public testing::ScratchDirectoryTest {};

TEST(TempFile, TokenIsSixteenLowercaseHexDigitsAndFresh) {
  const std::string a = detail::MakeTempToken();
  const std::string b = detail::MakeTempToken();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}"))) << a;
  EXPECT_TRUE(std::regex_match(b, std::regex("[0-9a-f]{16}"))) << b;
  EXPECT_NE(a, b);
}

TEST_F(WriteFileTest, TemporaryFileIsCreatedBesideTheTarget) {
  fs::current_path(dir_);
  fs::create_directories("dir/sub");
  const struct {
    fs::path target;
    fs::path dir;
  } cases[] = {{"dir/sub/model.3mf", "dir/sub"}, {"model.3mf", ""}};
  for (const auto& c : cases) {
    const fs::path temp = detail::CreateTempFile(c.target, c.target);
    EXPECT_EQ(temp.parent_path(), c.dir) << temp;
    EXPECT_TRUE(std::regex_match(temp.filename().native(),
                                 std::regex("model\\.3mf\\.tmp-[0-9a-f]{16}")))
        << temp;
    EXPECT_TRUE(fs::is_regular_file(temp)) << "created, so no other writer can take the name";
    EXPECT_EQ(fs::file_size(temp), 0u);
  }
}

// The temporary name always fits the longest file name; a cut never splits a
// multi-byte character.
TEST(TempFile, LongTargetNamesAreCutToFit) {
  const std::string token(16, 'a');
  const std::string two_byte = "\xC3\xA9";  // U+00E9
  const struct {
    std::string target;
    std::string kept;  // the part of the target's name the temporary name keeps
  } cases[] = {
      {"model.3mf", "model.3mf"},
      {std::string(234, 'm'), std::string(234, 'm')},  // exactly NAME_MAX with the suffix
      {std::string(240, 'm'), std::string(234, 'm')},
      {std::string(255, 'm'), std::string(234, 'm')},
      // 233 ASCII bytes, then a two-byte character across the cut.
      {std::string(233, 'm') + two_byte + "x", std::string(233, 'm')},
  };
  for (const auto& c : cases) {
    const std::string name = detail::TempFileName(c.target, token);
    EXPECT_EQ(name, c.kept + ".tmp-" + token) << c.target.size();
    EXPECT_LE(name.size(), 255u);
  }
}

// The temporary file's errors name the file the caller asked for, and why.
TEST_F(WriteFileTest, TemporaryFileThatCannotBeMadeIsReportedByItsTarget) {
  std::ofstream(dir_ / "plain") << "not a directory";
  const fs::path target = dir_ / "plain" / "out.3mf";
  EXPECT_EQ(ErrorMessage([&] { detail::CreateTempFile(target, "asked.3mf"); }),
            "Cannot open file for writing: asked.3mf: Not a directory");
}

TEST_F(WriteFileTest, SyncChecksTheSizeOfTheTemporaryFile) {
  const fs::path temp = dir_ / "t.tmp";
  std::ofstream(temp, std::ios::binary) << "0123456789";
  EXPECT_NO_THROW(detail::SyncTempFile(temp, 10, dir_ / "t"));
  EXPECT_EQ(ErrorMessage([&] { detail::SyncTempFile(temp, 11, dir_ / "t"); }),
            "Failed to write to 3MF file " + (dir_ / "t").native() +
                ": the file is shorter than the bytes written to it");

  const std::string missing = ErrorMessage([&] {
    detail::SyncTempFile(dir_ / "missing.tmp", 0, dir_ / "t");
  });
  const std::string prefix = "Failed to sync temp file for " + (dir_ / "t").native() + ": ";
  EXPECT_EQ(missing.substr(0, prefix.size()), prefix);
}

TEST_F(WriteFileTest, TemporaryFileIsRemovedUnlessReleased) {
  const fs::path kept = dir_ / "kept";
  const fs::path dropped = dir_ / "dropped";
  std::ofstream(kept) << "x";
  std::ofstream(dropped) << "x";
  {
    detail::TempFileGuard keep(kept);
    detail::TempFileGuard drop(dropped);
    keep.Release();
  }
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"kept"});
}

}  // namespace
}  // namespace ovelund_3mf
