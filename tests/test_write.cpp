// Tests of the write functions: WriteToFile (directories, replacement,
// permissions, symbolic links, failures), WriteToBuffer and WriteToStream.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core_fixtures.hpp"
#include "ovelund_3mf/builder.hpp"
#include "ovelund_3mf/errors.hpp"
#include "ovelund_3mf/mark.hpp"
#include "ovelund_3mf/write.hpp"
#include "readers/sample_documents.hpp"
#include "scratch_directory.hpp"
#include "write_documents.hpp"
#include "zip_reader.hpp"

namespace ovelund_3mf {
namespace {

namespace fs = std::filesystem;
using samples::Cube;
using testing::DirectoryListing;
using testing::ErrorMessage;
using testing::ReadFile;
using testing::ThreeObjectDocument;
using zip_test::CentralDirectory;
using zip_test::Names;

// Exercises the write calls on small in-memory documents and judges them by the resulting bytes,
// directory listings, permission bits and exact error texts. WriteToBuffer is the reference: a
// file or stream must hold the bytes it returns for an equal document and options. The file tests
// work inside dir_, and listing a directory after a call is how a leftover temporary file or
// directory would show up. Failures are provoked from several sides: a progress callback that
// throws or interferes, an infinite transform entry, special files at the target and a lowered
// file size limit.
Document CubeDocument() {
  DocumentBuilder b;
  const uint32_t id = b.AddMeshObject("Cube", Cube());
  b.AddBuildItem(id);
  b.AddMetadata("Title", "Cube");
  return b.Build();
}

// A cube placed by a transform with an infinite entry: it passes validation
// and fails while its model part is written.
Document NonFiniteTransformDocument() {
  Transform broken;
  broken.m[9] = std::numeric_limits<float>::infinity();
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Broken", Cube()), broken);
  return b.Build();
}

// A fresh directory per test; the working directory is restored afterwards.
class WriteFileTest : public testing::ScratchDirectoryTest {};

// ---------------------------------------------------------------------------
// WriteToFile

TEST_F(WriteFileTest, EmptyPathIsRejectedBeforeValidation) {
  // With the scratch directory as working directory, a file created by mistake for the empty path
  // would appear in the listing below.
  fs::current_path(dir_);
  const Document invalid;  // would fail validation with "Document has no objects"
  // Both faults are present at once, so the message shows which check ran first.
  EXPECT_EQ(ErrorMessage([&] { WriteToFile("", invalid); }), "3MF output path is empty");
  EXPECT_THROW(WriteToFile("", invalid), InputError);
  EXPECT_TRUE(DirectoryListing(dir_).empty());
}

TEST_F(WriteFileTest, InvalidDocumentCreatesNothing) {
  const Document invalid;
  // Two missing levels: if directories were made before validation, "sub" would be left in the
  // listing.
  const fs::path target = dir_ / "sub" / "deeper" / "out.3mf";
  EXPECT_EQ(ErrorMessage([&] { WriteToFile(target, invalid); }), "Document has no objects");
  EXPECT_TRUE(DirectoryListing(dir_).empty());
}

TEST_F(WriteFileTest, CreatesMissingDirectoriesAndWritesTheBufferBytes) {
  const Document doc = CubeDocument();
  const fs::path target = dir_ / "a" / "b" / "c" / "cube.3mf";
  WriteToFile(target, doc);
  EXPECT_EQ(ReadFile(target), WriteToBuffer(doc));
  // The target stands alone in its directory, so the temporary file used for the write is gone.
  EXPECT_EQ(DirectoryListing(target.parent_path()), std::set<std::string>{"cube.3mf"});
}

TEST_F(WriteFileTest, ParentThatIsARegularFileIsReported) {
  const fs::path blocker = dir_ / "blocker";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // write starts.
  std::ofstream(blocker) << "not a directory";
  const fs::path target = blocker / "out.3mf";
  const std::string message = ErrorMessage([&] { WriteToFile(target, CubeDocument()); });
  // The failing directory named in the message is the target's parent, not the target. The text
  // after the colon comes from the system, so the test does not fix it.
  const std::string prefix = "Failed to create output directory " + blocker.native() + ": ";
  ASSERT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size()) << "the system's reason follows";
  EXPECT_THROW(WriteToFile(target, CubeDocument()), IOError);
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"blocker"});
}

// Directories made for the target go again when the write fails; those that
// were there before stay.
TEST_F(WriteFileTest, DirectoriesCreatedForAFailedWriteAreRemoved) {
  fs::create_directories(dir_ / "old");
  WriteOptions failing;
  // The exception leaves the callback in the middle of the write and has to reach the caller
  // unchanged after the cleanup.
  failing.progress = [](uint64_t, uint64_t) { throw IOError("stopped"); };
  const struct {
    fs::path target;
    // Expected listing of dir_ itself. Both cases leave "old"; that its new subdirectories are
    // gone too is checked separately in the loop.
    std::set<std::string> left;
  } cases[] = {
      {dir_ / "new" / "sub" / "out.3mf", {"old"}},
      {dir_ / "old" / "sub" / "deeper" / "out.3mf", {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Two failures run back to back on the same path. Directories left by the first would already
    // exist for the second, count as old there, and so survive until the listing below.
    EXPECT_EQ(ErrorMessage([&] { WriteToFile(c.target, CubeDocument(), failing); }), "stopped");
    EXPECT_EQ(ErrorMessage([&] { WriteToFile(c.target, NonFiniteTransformDocument()); }),
              "Non-finite float in 3MF serialization");
    EXPECT_EQ(DirectoryListing(dir_), c.left);
    EXPECT_TRUE(DirectoryListing(dir_ / "old").empty());
  }
  // The same path can be written after the failures, which means the removed directories are
  // created again.
  WriteToFile(dir_ / "new" / "sub" / "out.3mf", CubeDocument());
  EXPECT_EQ(DirectoryListing(dir_ / "new" / "sub"), std::set<std::string>{"out.3mf"});
}

TEST_F(WriteFileTest, BareFileNameWritesIntoTheWorkingDirectory) {
  fs::current_path(dir_);
  // The parent path of a bare name is empty, so the writer must cope with a target that names no
  // directory to create.
  WriteToFile("bare.3mf", CubeDocument());
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"bare.3mf"});
  EXPECT_EQ(ReadFile(dir_ / "bare.3mf"), WriteToBuffer(CubeDocument()));
}

TEST_F(WriteFileTest, ReplacesAnExistingTarget) {
  const fs::path target = dir_ / "out.3mf";
  WriteToFile(target, CubeDocument());
  // A different document is written the second time, so old contents left in place could not pass
  // the comparison.
  const Document other = ThreeObjectDocument(false, false);
  WriteToFile(target, other);
  EXPECT_EQ(ReadFile(target), WriteToBuffer(other));
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
}

TEST_F(WriteFileTest, FailureWhileWritingLeavesTargetAndNoTemporaryFile) {
  const fs::path target = dir_ / "out.3mf";
  std::ofstream(target, std::ios::binary) << "previous contents";
  // The old bytes are read back before the failing call, so the later comparison covers the whole
  // file.
  const std::vector<uint8_t> before = ReadFile(target);

  const Document broken = NonFiniteTransformDocument();
  EXPECT_EQ(ErrorMessage([&] { WriteToFile(target, broken); }),
            "Non-finite float in 3MF serialization");
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
}

// vertex_precision is checked before anything is written: outside 1 to 58
// the float text cannot honour it (0 and negatives formatted as other
// precisions, 59 and more overflowed the text of one number half-way).
TEST_F(WriteFileTest, PrecisionOutsideItsRangeWritesNothing) {
  const fs::path target = dir_ / "out.3mf";
  std::ofstream(target, std::ios::binary) << "previous contents";
  const std::vector<uint8_t> before = ReadFile(target);
  // 0 and 59 are the refused neighbours of the limits 1 and 58; -1 and 120 lie further out.
  for (const int precision : {-1, 0, 59, 120}) {
    SCOPED_TRACE(precision);
    WriteOptions options;
    options.vertex_precision = precision;
    const std::string message =
        "vertex_precision must be between 1 and 58, got " + std::to_string(precision);
    const Document doc = CubeDocument();
    EXPECT_EQ(ErrorMessage([&] { WriteToFile(target, doc, options); }), message);
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
    // The target's directory does not exist yet. No "new" may appear in the listing, so the check
    // must come before directories are created.
    EXPECT_EQ(ErrorMessage([&] { WriteToFile(dir_ / "new" / "x.3mf", doc, options); }), message);
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
    EXPECT_EQ(ErrorMessage([&] { WriteToBuffer(doc, options); }), message);
    std::ostringstream out;
    // All three write functions must refuse with the same text, and the stream must not have
    // received even a first header.
    EXPECT_EQ(ErrorMessage([&] { WriteToStream(out, doc, options); }), message);
    EXPECT_TRUE(out.str().empty());
  }
  // Both ends of the range are accepted. The buffer gets the same options, because the precision
  // shapes the vertex text being compared.
  for (const int precision : {1, 58}) {
    SCOPED_TRACE(precision);
    WriteOptions options;
    options.vertex_precision = precision;
    WriteToFile(target, CubeDocument(), options);
    EXPECT_EQ(ReadFile(target), WriteToBuffer(CubeDocument(), options));
  }
}

TEST_F(WriteFileTest, FailedRenameRemovesTheTemporaryFile) {
  // A non-empty directory that appears at the target's name while the
  // package is written cannot be replaced by a file.
  const fs::path target = dir_ / "out.3mf";
  WriteOptions options;
  options.progress = [&](uint64_t, uint64_t) {
    // The callback may run more than once: create_directories accepts an existing directory and
    // the stream just rewrites "keep", so repeated calls change nothing further.
    fs::create_directories(target);
    std::ofstream(target / "keep") << "x";
  };
  const std::string message = ErrorMessage([&] { WriteToFile(target, CubeDocument(), options); });
  const std::string prefix = "Failed to move temp file into place for " + target.native() + ": ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  // One entry remains, the directory made by the callback; the finished temporary file, which
  // could not be moved onto it, has been removed.
  EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{"out.3mf"});
  EXPECT_EQ(DirectoryListing(target), std::set<std::string>{"keep"});
}

// ---------------------------------------------------------------------------
// The two calls that write a file through a temporary one: odd targets,
// messages

// WriteToFile and WatermarkFile, each writing to a target; the package to
// mark lives in `input_dir`.
struct FileWriter {
  // Goes into the failure trace, to tell which of the two calls broke.
  const char* name;
  // Hides the differing arguments of the two calls, so a test can loop over them and expect the
  // same behaviour.
  std::function<void(const fs::path& target)> write;
};

// Writes a cube package to input_dir and returns one closure per call. The package has to stay on
// disk while the closures are in use, and since the helper writes a file itself, it must run
// before a test restricts file sizes.
std::vector<FileWriter> FileWriters(const fs::path& input_dir) {
  fs::create_directories(input_dir);
  const fs::path package = input_dir / "in.3mf";
  // The input is made with WriteToBuffer and a plain stream, so preparing it does not go through
  // the temporary-file code being tested.
  const std::vector<uint8_t> bytes = WriteToBuffer(CubeDocument());
  std::ofstream(package, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  WatermarkConfig config;
  config.payload = {'p'};
  config.key = {'k'};
  // The second closure copies the package path and the configuration; references to these locals
  // would dangle once this function returns.
  return {{"WriteToFile", [](const fs::path& target) { WriteToFile(target, CubeDocument()); }},
          {"WatermarkFile", [=](const fs::path& target) { WatermarkFile(package, target, config); }}};
}

// Makes a Unix socket file at `path` (closing the socket leaves the file).
bool MakeSocketFile(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed-size array, and the length must stay below its size to leave room for the
  // terminating null that strcpy adds.
  if (fd < 0 || path.native().size() >= sizeof(address.sun_path)) return false;
  std::strcpy(address.sun_path, path.c_str());
  // It is bind that creates the file. It does not replace an existing one, so the path must be
  // unused.
  const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return made;
}

// A FIFO, a device, a socket or a directory at the target (or at the end of
// a link) is refused before anything is written, and stays what it was.
TEST_F(WriteFileTest, TargetsThatAreNotRegularFilesAreRefused) {
  // The special files get a directory of their own, so the "input" directory made later does not
  // disturb the listings compared below.
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "folder");
  // Opening a FIFO for writing normally blocks until a reader appears, so a writer that simply
  // opened the target would hang here instead of reporting an error.
  ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);
  // A relative link text is resolved from the link's own directory, so this leads to out/fifo.
  fs::create_symlink("fifo", out / "link");
  // "s" keeps the socket's path short enough for sockaddr_un.
  fs::current_path(out);
  ASSERT_TRUE(MakeSocketFile("s"));
  // The result is stored instead of asserted, so the other kinds are still tested when the device
  // cannot be made.
  const bool device = ::mknod("null", S_IFCHR | 0600, makedev(1, 3)) == 0;
  const struct {
    fs::path target;
    // File type that stat must still report after the refusal. For the link it is the FIFO's type,
    // because stat follows links.
    mode_t kind;
    const char* reason;
  } cases[] = {
      {out / "fifo", S_IFIFO, "is not a regular file"},
      {out / "link", S_IFIFO, "is not a regular file"},
      {"s", S_IFSOCK, "is not a regular file"},
      {out / "folder", S_IFDIR, "is a directory"},
      {"null", S_IFCHR, "is not a regular file"},
  };
  // Taken once all special files exist, so an addition or a removal by a writer changes the set.
  const std::set<std::string> before = DirectoryListing(out);
  for (const FileWriter& writer : FileWriters(dir_ / "input")) {
    for (const auto& c : cases) {
      if (c.kind == S_IFCHR && !device) continue;  // mknod needs privileges
      SCOPED_TRACE(std::string(writer.name) + " " + c.target.native());
      // The message repeats the path as the caller gave it: "s" stays relative, and the link is
      // named rather than the FIFO behind it.
      EXPECT_EQ(ErrorMessage([&] { writer.write(c.target); }),
                "Cannot open file for writing: " + c.target.native() + ": " + c.reason);
      struct stat info {};
      ASSERT_EQ(::stat(c.target.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & S_IFMT, c.kind);
      EXPECT_EQ(DirectoryListing(out), before);
    }
  }
}

// A write that fails names the target the caller gave and the system's
// reason, not the temporary file (here a file size limit, as a full disk
// would, with EFBIG for ENOSPC).
TEST_F(WriteFileTest, WriteErrorsNameTheTargetAndTheReason) {
  const fs::path target = dir_ / "out.3mf";
  std::ofstream(target) << "previous contents";
  // Must come before the limit is lowered, because the helper writes the input package itself.
  const std::vector<FileWriter> writers = FileWriters(dir_ / "input");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write call fails with EFBIG instead, and that is the reason expected in the
  // message.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Copying the saved limits keeps the hard limit as it was. Just the soft one is lowered, so it
  // can be raised again without privileges.
  rlimit tiny = saved;
  tiny.rlim_cur = 600;  // less than a cube's package
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  for (const FileWriter& writer : writers) {
    SCOPED_TRACE(writer.name);
    EXPECT_EQ(ErrorMessage([&] { writer.write(target); }),
              "Failed to write to 3MF file " + target.native() + ": " + std::strerror(EFBIG));
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The size limit and the signal handling apply to the whole process, so both are put back before
  // the checks and before later tests write larger files.
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(ReadFile(target), std::vector<uint8_t>(std::string_view("previous contents").begin(),
                                                   std::string_view("previous contents").end()));
  // "input" belongs to the helper; a partly written temporary file would be a third name.
  EXPECT_EQ(DirectoryListing(dir_), (std::set<std::string>{"input", "out.3mf"}));
}

// ---------------------------------------------------------------------------
// What WriteToFile replaces: permissions, symbolic links, long names

mode_t PermissionBits(const fs::path& path) {
  // Zero-initialised, so a failed stat records a test failure and yields 0 instead of an
  // indeterminate value.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission bits along with setuid, setgid and sticky:
  // 0100640 becomes 0640.
  return info.st_mode & 07777;
}

// The permission bits of every temporary file in `dir` while the write runs.
WriteOptions RecordingTemporaryModes(const fs::path& dir, std::set<mode_t>& modes) {
  WriteOptions options;
  // `modes` is captured by reference and must outlive the write that uses these options; `dir` is
  // copied, because the returned options may outlast the argument.
  options.progress = [&modes, dir](uint64_t, uint64_t) {
    for (const auto& item : fs::directory_iterator(dir)) {
      // The marker in the name separates temporary files from the target, which sits in the same
      // directory.
      if (item.path().filename().native().find(".tmp-") != std::string::npos) {
        modes.insert(PermissionBits(item.path()));
      }
    }
  };
  return options;
}

// The replacement has the old file's permissions, and so has the temporary
// file from the start: a private file is never readable by others, not even
// while it is written.
TEST_F(WriteFileTest, ReplacementKeepsThePermissionsOfTheTarget) {
  const fs::path target = dir_ / "out.3mf";
  // Under a umask of 022 a new file would get 0644. None of these four modes equals that, so the
  // result has to come from the old file.
  for (const mode_t mode : {0600, 0640, 0755, 0604}) {
    SCOPED_TRACE(mode);
    std::ofstream(target) << "previous";
    // chmod is not affected by the umask, so the target has exactly these bits before the write.
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    std::set<mode_t> temporary_modes;
    WriteToFile(target, CubeDocument(), RecordingTemporaryModes(dir_, temporary_modes));
    EXPECT_EQ(PermissionBits(target), mode);
    // Equality with a one-element set says two things: at least one temporary file was seen, and
    // no other mode was seen on one.
    EXPECT_EQ(temporary_modes, std::set<mode_t>{mode});
    EXPECT_EQ(ReadFile(target), WriteToBuffer(CubeDocument()));
    fs::remove(target);
  }
}

TEST_F(WriteFileTest, NewFileGetsTheDefaultMode) {
  // umask returns the old mask only while setting a new one, so the value is read by setting a
  // placeholder and restoring it at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const fs::path target = dir_ / "new.3mf";
  WriteToFile(target, CubeDocument());
  // With a mask of 022 this is 0644, the mode an ordinary newly created file gets.
  EXPECT_EQ(PermissionBits(target), 0666 & ~mask);
}

// Each case: the links to make (name, what it points to), the path written
// and the file that must receive the package.
TEST_F(WriteFileTest, SymbolicLinksStayAndTheirFileIsReplaced) {
  const struct {
    const char* name;
    // Link names are relative to dir_, but a relative link text counts from the link's own
    // directory. In the chain case "../real/out.3mf" starts at links/; taken from the directory of
    // a.3mf it would lead out of dir_.
    std::vector<std::pair<fs::path, fs::path>> links;
    fs::path written;
    fs::path real;
  } cases[] = {
      {"relative", {{"link.3mf", "real/out.3mf"}}, "link.3mf", "real/out.3mf"},
      {"absolute", {{"link.3mf", "@/real/out.3mf"}}, "link.3mf", "real/out.3mf"},
      {"chain", {{"a.3mf", "links/b.3mf"}, {"links/b.3mf", "../real/out.3mf"}}, "a.3mf",
       "real/out.3mf"},
      {"dangling", {{"link.3mf", "real/fresh.3mf"}}, "link.3mf", "real/fresh.3mf"},
  };
  const Document doc = CubeDocument();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes dir_ itself as well; the next calls create it again, so no links or files carry over
    // between cases.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "real");
    fs::create_directories(dir_ / "links");
    std::ofstream(dir_ / "real" / "out.3mf") << "previous";
    ::chmod((dir_ / "real" / "out.3mf").c_str(), 0640);
    for (const auto& [link, to] : c.links) {
      const std::string text = to.native();
      // A leading '@' stands for the scratch directory, whose path is not known in the table: with
      // dir_ at /tmp/x, "@/real/out.3mf" becomes /tmp/x/real/out.3mf.
      const fs::path points_to = text[0] == '@' ? fs::path(dir_.native() + text.substr(1)) : to;
      fs::create_symlink(points_to, dir_ / link);
    }
    WriteToFile(dir_ / c.written, doc);
    for (const auto& [link, to] : c.links) {
      // is_symlink looks at the link itself. Had the package been moved onto the link's name, a
      // regular file would be found here.
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    }
    EXPECT_EQ(ReadFile(dir_ / c.real), WriteToBuffer(doc));
    // The dangling case has no earlier file whose mode could be kept, so it is left out.
    if (c.real.filename() == "out.3mf") {
      EXPECT_EQ(PermissionBits(dir_ / c.real), 0640u);
    }
    std::set<std::string> expected = {c.real.filename()};
    // In the dangling case the package lands in fresh.3mf, and the untouched out.3mf remains
    // beside it.
    if (c.real.filename() != "out.3mf") expected.insert("out.3mf");
    EXPECT_EQ(DirectoryListing(dir_ / "real"), expected) << "no temporary file is left";
  }
}

TEST_F(WriteFileTest, LoopOfLinksIsReported) {
  fs::create_symlink("b.3mf", dir_ / "a.3mf");
  fs::create_symlink("a.3mf", dir_ / "b.3mf");
  const std::string message = ErrorMessage([&] { WriteToFile(dir_ / "a.3mf", CubeDocument()); });
  // rfind with position 0 can match just at the start, so this is a prefix test; whatever follows
  // the link's name is left open.
  EXPECT_EQ(message.rfind("Failed to resolve symbolic link " + (dir_ / "a.3mf").native(), 0), 0u)
      << message;
  EXPECT_EQ(DirectoryListing(dir_), (std::set<std::string>{"a.3mf", "b.3mf"}));
}

TEST_F(WriteFileTest, LongLegalNamesAreWritten) {
  for (const size_t length : {240, 255}) {
    // Four characters go to ".3mf", so 255 means 251 letters plus the extension. That is the usual
    // longest file name, and a temporary name made by lengthening it would be refused by the
    // system.
    const fs::path target = dir_ / (std::string(length - 4, 'n') + ".3mf");
    WriteToFile(target, CubeDocument());
    EXPECT_EQ(ReadFile(target), WriteToBuffer(CubeDocument())) << length;
    EXPECT_EQ(DirectoryListing(dir_), std::set<std::string>{target.filename()}) << length;
    fs::remove(target);
  }
}

// ---------------------------------------------------------------------------
// WriteToBuffer and WriteToStream

TEST(WriteToBuffer, StartsWithALocalHeaderAndEndsWithTheEndRecord) {
  const std::vector<uint8_t> zip = WriteToBuffer(CubeDocument());
  // The end record without a comment takes 22 bytes. The assertion keeps the unsigned subtraction
  // below from wrapping around on a shorter result.
  ASSERT_GE(zip.size(), 22u);
  EXPECT_NO_THROW(zip_test::ReadLocalHeader(zip, 0));
  EXPECT_NO_THROW(zip_test::ReadEndRecord(zip, zip.size() - 22));
  EXPECT_EQ(Names(CentralDirectory(zip)),
            (std::vector<std::string>{"_rels/.rels", "[Content_Types].xml", "3D/3dmodel.model"}));
}

TEST(WriteToBuffer, InvalidDocumentIsRejectedWithTheValidationMessage) {
  DocumentBuilder b;
  b.AddBuildItem(b.AddMeshObject("Cube", Cube()));
  Document doc = b.Build();
  // Emptied after Build(): the write must validate again, before it assembles parts.
  doc.build_items.clear();
  // The mesh object is still present, so the check on build items fires and not the one on
  // objects.
  EXPECT_EQ(ErrorMessage([&] { WriteToBuffer(doc); }), "Document has no build items");
  EXPECT_THROW(WriteToBuffer(doc), InputError);
}

TEST(WriteToBuffer, SameDocumentGivesIdenticalBytes) {
  const Document doc = ThreeObjectDocument(true, false);
  WriteOptions options;
  options.watermark.payload = {'o', 'k'};
  options.watermark.key = {1, 2, 3};
  // Each side is a separate call, so anything that changed from one call to the next would show up
  // as different bytes, with a watermark and without.
  EXPECT_EQ(WriteToBuffer(doc, options), WriteToBuffer(doc, options));
  EXPECT_EQ(WriteToBuffer(doc), WriteToBuffer(doc));
}

TEST(WriteToStream, AppendsAtTheStreamPositionWithoutFlushing) {
  const Document doc = CubeDocument();
  const std::vector<uint8_t> expected = WriteToBuffer(doc);
  std::ostringstream out;
  out << "PREFIX";
  WriteToStream(out, doc);
  const std::string written = out.str();
  ASSERT_EQ(written.size(), 6 + expected.size());
  EXPECT_EQ(written.substr(0, 6), "PREFIX");
  // Matching the buffer byte for byte also means that the ZIP offsets count from the start of the
  // package and are not shifted by the 6 prefix bytes.
  EXPECT_EQ(written.substr(6), std::string(expected.begin(), expected.end()));
}

TEST(WriteToStream, InvalidDocumentWritesNothing) {
  std::ostringstream out;
  EXPECT_EQ(ErrorMessage([&] { WriteToStream(out, Document{}); }), "Document has no objects");
  EXPECT_TRUE(out.str().empty());
}

TEST(WriteToStream, FailingStreamGivesTheStreamMessage) {
  std::ostringstream out;
  // With the default exception mask a bad stream ignores output silently, so the error must come
  // from the writer checking the stream's state.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(ErrorMessage([&] { WriteToStream(out, CubeDocument()); }),
            "Failed to write to 3MF output stream");
}

}  // namespace
}  // namespace ovelund_3mf
