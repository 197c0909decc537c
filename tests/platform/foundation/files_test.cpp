/*
 * Checks streams, file handles, mappings and path helpers against the real file system, with
 * FilesTest giving each case its own temporary folder. Contents mostly come from patternBytes, so
 * misplaced bytes show up in a comparison, and streams expected to succeed are usually drained
 * through readAllInChunks, which checks the end state as well. Failures are often pinned to an
 * errno code, not just to a false result. Two cases reach outside the folder: one briefly changes
 * the process's file-size limit and signal handling, the other moves a file through /dev/shm.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "platform/foundation/bytes.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/input_stream.h"
#include "platform/foundation/mapped_file.h"

namespace files = platform::files;
using platform::Bytes;
using platform::InputStream;

namespace {

// Values run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6. As 7
// is odd, the pattern repeats only after 256 bytes, so a range shifted by less than that does not
// match.
Bytes patternBytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

class FilesTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests can rely on dir_ naming an
  // existing folder.
  void SetUp() override {
    auto dir = files::makeTemporaryDirectory("foundation-test-");
    ASSERT_TRUE(dir);
    dir_ = *dir;
  }
  // Removes the folder with whatever the test left in it; the result is dropped because the test's
  // verdict is already settled.
  void TearDown() override { (void)files::removeItem(dir_); }
  [[nodiscard]] std::string path(std::string_view name) const { return files::joinPath(dir_, name); }
  std::string dir_;
};

// Takes a stream that has not been opened, drains it and closes it. The chunk must be above 0,
// since a zero-length read returns 0 and would look like the end.
Bytes readAllInChunks(InputStream& stream, std::size_t chunk) {
  Bytes out;
  std::vector<std::uint8_t> buffer(chunk);
  stream.open();
  while (true) {
    const auto n = stream.read(buffer.data(), buffer.size());
    EXPECT_GE(n, 0);
    // EXPECT_GE records a failure but carries on, so a negative count must also stop here before
    // it is used as an iterator offset.
    if (n <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  // Checked before close(), which replaces the status with Closed.
  EXPECT_EQ(stream.status(), InputStream::Status::AtEnd);
  EXPECT_FALSE(stream.hasBytesAvailable());
  stream.close();
  return out;
}

TEST_F(FilesTest, StreamsReadInSmallChunksGiveTheBytes) {
  const Bytes bytes = patternBytes(1000);
  ASSERT_TRUE(files::writeFile(path("body"), platform::toString(bytes)).ok());
  // For 1000 bytes, 3, 7 and 64 leave a short last chunk of 1, 6 and 40 bytes, and 4096 asks for
  // more than there is.
  for (std::size_t chunk : {1u, 3u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(readAllInChunks(*InputStream::withBytes(bytes), chunk), bytes);
    EXPECT_EQ(readAllInChunks(*InputStream::withFile(path("body")), chunk), bytes);
  }
  EXPECT_EQ(readAllInChunks(*InputStream::withBytes(Bytes{}), 8), Bytes{});
}

TEST_F(FilesTest, AFileRangeStreamGivesExactlyItsRangeOrFails) {
  const Bytes bytes = patternBytes(1000);
  ASSERT_TRUE(files::writeFile(path("body"), platform::toString(bytes)).ok());
  struct Case {
    std::uint64_t offset, length;
    bool whole;  // the file holds the whole range
  };
  // The edges: 999+1 is the last byte and 1000+0 is an empty range exactly at the end, both valid.
  // 900+200 runs 100 bytes past the end, and 2000 starts beyond it.
  for (const Case c : {Case{0, 1000, true}, Case{300, 200, true}, Case{999, 1, true}, Case{1000, 0, true},
                       Case{900, 200, false}, Case{2000, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    auto stream = InputStream::withFileRange(path("body"), c.offset, c.length);
    if (c.whole) {
      EXPECT_EQ(readAllInChunks(*stream, 64), Bytes(bytes.begin() + c.offset, bytes.begin() + c.offset + c.length));
      continue;
    }
    // A range the file does not hold is an error, never a short stream.
    std::vector<std::uint8_t> buffer(4096);
    stream->open();
    std::int64_t n;
    // Bytes that do exist may or may not arrive before the failure; only the final result is
    // fixed.
    while ((n = stream->read(buffer.data(), buffer.size())) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(stream->status(), InputStream::Status::Error);
    ASSERT_TRUE(stream->streamError());
    EXPECT_EQ(stream->streamError()->code(), EIO);
  }
}

TEST_F(FilesTest, StreamStatesAndErrors) {
  auto stream = InputStream::withBytes(Bytes{1, 2, 3});
  std::uint8_t buffer[8];
  EXPECT_EQ(stream->status(), InputStream::Status::NotOpen);
  EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);  // not open
  EXPECT_TRUE(stream->streamError());

  // A fresh stream, because the failed read above left an error on the first one.
  stream = InputStream::withBytes(Bytes{1, 2, 3});
  stream->open();
  EXPECT_TRUE(stream->hasBytesAvailable());
  const std::uint8_t* direct = nullptr;
  std::size_t length = 0;
  // Gives a view of the unread bytes without consuming them: 3 at first, and still 3 for the read
  // that follows. After two are read, the view holds just the last byte.
  ASSERT_TRUE(stream->getBuffer(&direct, &length));
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(stream->read(buffer, 2), 2);
  ASSERT_TRUE(stream->getBuffer(&direct, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(*direct, 3);
  // Asking for nothing returns 0 without ending the stream; the next read still delivers the
  // remaining byte.
  EXPECT_EQ(stream->read(buffer, 0), 0);
  EXPECT_EQ(stream->read(buffer, 8), 1);
  EXPECT_EQ(stream->read(buffer, 8), 0);
  EXPECT_TRUE(stream->setProperty(platform::Value("v"), "k"));
  EXPECT_EQ(stream->propertyForKey("k"), platform::Value("v"));
  EXPECT_TRUE(stream->propertyForKey("other").isAbsent());
  stream->close();
  EXPECT_EQ(stream->status(), InputStream::Status::Closed);
  EXPECT_EQ(stream->read(buffer, 8), -1);

  auto missing = InputStream::withFile(path("missing"));
  missing->open();
  // The failure to open shows in the status and streamError, and later reads return -1.
  EXPECT_EQ(missing->status(), InputStream::Status::Error);
  ASSERT_TRUE(missing->streamError());
  EXPECT_EQ(missing->streamError()->code(), ENOENT);
  EXPECT_EQ(missing->read(buffer, 8), -1);
  EXPECT_FALSE(missing->hasBytesAvailable());
}

// A subclass supplies only its source; the base keeps the states.
class CountingStream final : public InputStream {
 public:
  explicit CountingStream(int limit) : limit_(limit) {}

 protected:
  std::int64_t readSource(std::uint8_t* buffer, std::size_t maxLength) override {
    // Compared only when a read begins, so failAt_ has to be a position where one starts. With
    // reads of 4, the value 4 is met by the second read, while 5 would be stepped over.
    if (next_ == failAt_) {
      fail(platform::Error::withDescription("test", 1, "source failed"));
      return -1;
    }
    std::size_t n = 0;
    while (n < maxLength && next_ < limit_) buffer[n++] = static_cast<std::uint8_t>(next_++);
    // Short when the limit comes first, and 0 once it has been reached.
    return static_cast<std::int64_t>(n);
  }
  // True as soon as the last byte has been handed out, without a further read.
  [[nodiscard]] bool sourceAtEnd() const override { return next_ >= limit_; }

 public:
  // next_ starts at 0 and only grows, so -1 means the source does not fail.
  int failAt_ = -1;

 private:
  int limit_;
  int next_ = 0;
};

TEST_F(FilesTest, SubclassedStreamsUseTheBaseStates) {
  CountingStream counting(10);
  Bytes expected;
  for (int i = 0; i < 10; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  // Ten bytes in chunks of 4 arrive as 4, 4 and 2.
  EXPECT_EQ(readAllInChunks(counting, 4), expected);

  CountingStream failing(10);
  failing.failAt_ = 4;
  failing.open();
  std::uint8_t buffer[4];
  EXPECT_EQ(failing.read(buffer, 4), 4);
  EXPECT_EQ(failing.read(buffer, 4), -1);
  EXPECT_EQ(failing.status(), InputStream::Status::Error);
  ASSERT_TRUE(failing.streamError());
  EXPECT_EQ(failing.streamError()->domain(), "test");
}

TEST_F(FilesTest, FileHandleReadsAtOffsetsAndWrites) {
  const Bytes bytes = patternBytes(100);
  ASSERT_TRUE(files::writeFile(path("f"), platform::toString(bytes)).ok());
  auto handle = platform::FileHandle::openForReading(path("f"));
  ASSERT_TRUE(handle);
  auto& h = **handle;
  EXPECT_EQ(*h.length(), 100u);
  EXPECT_EQ(*h.readAtOffset(10, 5), Bytes(bytes.begin() + 10, bytes.begin() + 15));
  // readAtOffset moves the handle's position: 10 + 5 = 15, and the plain read below continues from
  // there.
  EXPECT_EQ(*h.offset(), 15u);
  EXPECT_EQ(*h.read(3), Bytes(bytes.begin() + 15, bytes.begin() + 18));
  EXPECT_EQ(*h.readAtOffset(95, 50), Bytes(bytes.begin() + 95, bytes.end()));  // fewer at the end
  // Starting past the end is an empty result, not an error.
  EXPECT_EQ(h.readAtOffset(500, 5)->size(), 0u);
  EXPECT_EQ(*h.seekToEnd(), 100u);
  ASSERT_TRUE(h.seek(0).ok());
  EXPECT_EQ(*h.readToEnd(), bytes);
  EXPECT_FALSE(h.write(Bytes{1}).ok());  // read-only
  h.close();
  EXPECT_FALSE(h.isOpen());
  EXPECT_FALSE(h.readAtOffset(0, 1));
  EXPECT_EQ(h.readAtOffset(0, 1).error()->code(), EBADF);

  auto writer = platform::FileHandle::createForWriting(path("w"));
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write(Bytes{1, 2, 3, 4}).ok());
  ASSERT_TRUE((*writer)->synchronize().ok());
  // Leaves the bytes 1, 2 on disk for the update below.
  ASSERT_TRUE((*writer)->truncate(2).ok());
  (*writer)->close();
  auto updater = platform::FileHandle::openForUpdating(path("w"));
  ASSERT_TRUE(updater);
  ASSERT_TRUE((*updater)->seek(1).ok());
  // Opening for update keeps the contents, so writing two bytes at offset 1 replaces the 2 and
  // extends the file to 1, 9, 9.
  ASSERT_TRUE((*updater)->write(Bytes{9, 9}).ok());
  EXPECT_EQ(*(*updater)->readAtOffset(0, 10), (Bytes{1, 9, 9}));

  const auto missing = platform::FileHandle::openForReading(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->code(), ENOENT);
  EXPECT_EQ(missing.error()->userInfoValue("NSFilePath").string(), path("missing"));
  // Updating needs an existing file; unlike createForWriting, it does not make one.
  EXPECT_FALSE(platform::FileHandle::openForUpdating(path("missing")));
}

// Whole-file reads take their size from the file: every byte, none past the
// end, from the handle's position on; a source whose size is unknown (a pipe)
// is read to its end all the same.
TEST_F(FilesTest, WholeFileReadsGiveEveryByte) {
  // Empty, a single byte, 64 KiB exactly and one byte more, then 3 MiB, so that sizes on both
  // sides of a likely buffer boundary are covered.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                                 std::size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    const Bytes bytes = patternBytes(size);
    ASSERT_TRUE(files::writeFile(path("f"), platform::toString(bytes)).ok());
    EXPECT_EQ(*files::readFile(path("f")), bytes);
    auto handle = platform::FileHandle::openForReading(path("f"));
    ASSERT_TRUE(handle);
    // Rounds down to 0 for sizes 0 and 1, which then read the whole file; 65536 starts at 21845.
    const std::size_t from = size / 3;
    ASSERT_TRUE((*handle)->seek(from).ok());
    EXPECT_EQ(*(*handle)->readToEnd(), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()));
    EXPECT_EQ((*handle)->readToEnd()->size(), 0u);
  }

  // Opening a pipe for reading blocks until a writer opens it too, so the writer needs a thread of
  // its own.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // More than a Linux pipe holds by default, so the reader has to collect it in several pieces.
  const Bytes piped = patternBytes(200000);
  std::thread writer([&] { (void)files::writeFile(path("pipe"), platform::toString(piped)); });
  const auto read = files::readFile(path("pipe"));
  // Joined before the assertion, because returning with a joinable thread would terminate the
  // process.
  writer.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, piped);
}

TEST_F(FilesTest, MappedFilesGiveRanges) {
  const Bytes bytes = patternBytes(5000);
  ASSERT_TRUE(files::writeAtomically(path("m"), bytes).ok());
  auto mapped = platform::MappedFile::map(path("m"));
  ASSERT_TRUE(mapped);
  EXPECT_EQ((*mapped)->size(), 5000u);
  EXPECT_EQ((*mapped)->copyRange(4990, 10), Bytes(bytes.begin() + 4990, bytes.end()));
  // 4990 + 11 is one byte past 5000: the range is refused as a whole, not shortened.
  EXPECT_FALSE((*mapped)->copyRange(4990, 11));
  // Even an empty range must start within the file or at its end, as the one at 0 in the empty
  // file below does.
  EXPECT_FALSE((*mapped)->copyRange(6000, 0));
  // mmap rejects a length of 0, so an empty file is a case of its own.
  ASSERT_TRUE(files::writeFile(path("empty"), "").ok());
  auto empty = platform::MappedFile::map(path("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->size(), 0u);
  EXPECT_EQ((*empty)->copyRange(0, 0), Bytes{});
  EXPECT_FALSE(platform::MappedFile::map(path("missing")));
  EXPECT_FALSE(platform::MappedFile::map(dir_));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeFiles) {
  ASSERT_TRUE(files::writeAtomically(path("a"), std::string_view("first")).ok());
  ASSERT_TRUE(files::writeAtomically(path("a"), std::string_view("second"), 0600).ok());
  EXPECT_EQ(platform::toString(*files::readFile(path("a"))), "second");
  struct stat st{};
  ASSERT_EQ(stat(path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*files::listDirectory(dir_), std::vector<std::string>{"a"});  // no temporary file left
  // Missing parent folders are an error; they are not created.
  EXPECT_FALSE(files::writeAtomically(path("no/such/folder/a"), std::string_view("x")).ok());
}

TEST_F(FilesTest, FailedAtomicWriteLeavesTheOldFileIntact) {
  ASSERT_TRUE(files::writeAtomically(path("a"), std::string_view("old contents")).ok());
  // A file-size limit makes the temporary file's write fail part-way.
  struct sigaction ignore{}, previousAction{};
  // By default SIGXFSZ ends the process; when it is ignored, the write that exceeds the limit
  // fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previousAction);
  rlimit previousLimit{};
  getrlimit(RLIMIT_FSIZE, &previousLimit);
  rlimit small = previousLimit;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again without privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const platform::Status status = files::writeAtomically(path("a"), patternBytes(100));
  // Restored before any assertion on the result, since a failing ASSERT returns at once and would
  // leave the limit on the whole test process.
  setrlimit(RLIMIT_FSIZE, &previousLimit);
  sigaction(SIGXFSZ, &previousAction, nullptr);

  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error()->code(), EFBIG);
  EXPECT_EQ(platform::toString(*files::readFile(path("a"))), "old contents");
  EXPECT_EQ(*files::listDirectory(dir_), std::vector<std::string>{"a"});
}

TEST_F(FilesTest, FoldersSizesAndRemoval) {
  ASSERT_TRUE(files::createDirectories(path("x/y/z")).ok());
  EXPECT_TRUE(files::createDirectories(path("x/y")).ok());  // existing is fine
  EXPECT_TRUE(files::isDirectory(path("x/y/z")));
  ASSERT_TRUE(files::writeFile(path("x/y/file"), "12345").ok());
  // A plain file in the way is an error, both as the last component and, below, as a parent.
  EXPECT_FALSE(files::createDirectories(path("x/y/file")).ok());
  EXPECT_FALSE(files::createDirectories(path("x/y/file/deeper")).ok());
  EXPECT_EQ(*files::fileSize(path("x/y/file")), 5u);
  EXPECT_FALSE(files::fileSize(path("nothing")));
  EXPECT_TRUE(files::exists(path("x/y/file")));
  // A loose lower bound that an unset time of 0 would fail.
  EXPECT_GT(files::modificationDate(path("x/y/file"))->secondsSince1970, 1.6e9);
  ASSERT_TRUE(files::appendToFile(path("x/y/file"), "67").ok());
  // This file does not exist yet: appending creates it.
  ASSERT_TRUE(files::appendToFile(path("x/new"), "ab").ok());
  EXPECT_EQ(platform::toString(*files::readFile(path("x/y/file"))), "1234567");
  // Names come back sorted, although y was made first, and without the contents of y.
  EXPECT_EQ(*files::listDirectory(path("x")), (std::vector<std::string>{"new", "y"}));

  ASSERT_TRUE(files::createSymbolicLink(path("link"), path("x/y/file")).ok());
  // The size is that of the target, 5 + 2 = 7 bytes, so the link is followed here; removal below
  // acts on the link itself.
  EXPECT_EQ(*files::fileSize(path("link")), 7u);
  ASSERT_TRUE(files::removeItem(path("link")).ok());
  EXPECT_TRUE(files::exists(path("x/y/file")));  // the target stays
  ASSERT_TRUE(files::removeItem(path("x")).ok());
  EXPECT_FALSE(files::exists(path("x")));
  EXPECT_EQ(files::removeItem(path("x")).error()->code(), ENOENT);
}

TEST_F(FilesTest, MoveRenamesOrCopies) {
  ASSERT_TRUE(files::writeFile(path("src"), "payload").ok());
  ASSERT_TRUE(files::moveItem(path("src"), path("dst")).ok());
  EXPECT_FALSE(files::exists(path("src")));
  EXPECT_EQ(platform::toString(*files::readFile(path("dst"))), "payload");

  ASSERT_TRUE(files::writeFile(path("other"), "other").ok());
  // Without the third argument an existing target is refused and the source stays, which the next
  // move depends on.
  EXPECT_EQ(files::moveItem(path("other"), path("dst")).error()->code(), EEXIST);
  ASSERT_TRUE(files::moveItem(path("other"), path("dst"), true).ok());
  EXPECT_EQ(platform::toString(*files::readFile(path("dst"))), "other");
  EXPECT_EQ(files::moveItem(path("gone"), path("dst2")).error()->code(), ENOENT);

  // The copy path: a folder tree and a file, as across file systems.
  ASSERT_TRUE(files::createDirectories(path("tree/sub")).ok());
  ASSERT_TRUE(files::writeFile(path("tree/sub/leaf"), "leaf").ok());
  // Called directly, so copying is exercised without needing a second file system.
  ASSERT_TRUE(files::moveByCopying(path("tree"), path("moved")).ok());
  EXPECT_FALSE(files::exists(path("tree")));
  EXPECT_EQ(platform::toString(*files::readFile(path("moved/sub/leaf"))), "leaf");
  ASSERT_TRUE(files::moveByCopying(path("dst"), path("copied")).ok());
  EXPECT_EQ(platform::toString(*files::readFile(path("copied"))), "other");
  EXPECT_FALSE(files::moveByCopying(path("absent"), path("x")).ok());
  // Also shows that the failed move of the absent item left nothing at its target.
  EXPECT_EQ(*files::listDirectory(dir_), (std::vector<std::string>{"copied", "moved"}));  // no staging left
}

TEST_F(FilesTest, MoveAcrossFileSystems) {
  struct stat a{}, b{};
  // Equal device numbers mean both folders are on one file system, where a move would not cross
  // anything.
  if (stat(dir_.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // Lies outside dir_, so TearDown does not remove it; moving it back does. The process id keeps
  // parallel runs apart.
  const std::string away = "/dev/shm/foundation-move-" + std::to_string(getpid());
  ASSERT_TRUE(files::writeFile(path("f"), "across").ok());
  ASSERT_TRUE(files::moveItem(path("f"), away).ok());
  EXPECT_FALSE(files::exists(path("f")));
  ASSERT_TRUE(files::moveItem(away, path("back")).ok());
  EXPECT_FALSE(files::exists(away));
  EXPECT_EQ(platform::toString(*files::readFile(path("back"))), "across");
}

TEST_F(FilesTest, TemporaryItemsAndPathText) {
  // The file is created at once, empty and readable by its owner alone, so the name is already
  // taken when the second call uses the same prefix.
  auto one = files::makeTemporaryFile("PKFUpload_temp_", dir_);
  auto two = files::makeTemporaryFile("PKFUpload_temp_", dir_);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(files::lastPathComponent(*one).rfind("PKFUpload_temp_", 0), 0u);
  struct stat st{};
  ASSERT_EQ(stat(one->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*files::fileSize(*one), 0u);
  EXPECT_FALSE(files::temporaryDirectory().empty());
  EXPECT_NE(files::temporaryDirectory().back(), '/');

  EXPECT_EQ(files::joinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(files::joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(files::joinPath("", "b"), "b");
  // Each row is path, last component, parent. A trailing slash is ignored, so /a/b/ gives b and
  // /a; the root is its own name and parent; a bare name has an empty parent.
  const std::tuple<const char*, const char*, const char*> paths[] = {
      {"/a/b/c", "c", "/a/b"}, {"/a/b/", "b", "/a"}, {"/a", "a", "/"}, {"/", "/", "/"}, {"a", "a", ""}, {"", "", ""},
  };
  for (const auto& [p, last, parent] : paths) {
    EXPECT_EQ(files::lastPathComponent(p), last) << p;
    EXPECT_EQ(files::deletingLastPathComponent(p), parent) << p;
  }
}

}  // namespace
