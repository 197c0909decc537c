#pragma once
// An open file: reading at an offset, seeking, length, writing.
//
// Safe to share between threads: each operation holds the handle's own lock,
// so a seek and the read that follows it in readAtOffset() are one step. The
// descriptor is closed by close() or when the last owner lets go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/result.h"
#include "platform/value.h"

namespace platform {

class FileHandle : public Object {
 public:
  [[nodiscard]] static Result<std::shared_ptr<FileHandle>> openForReading(const std::string& path);
  // An existing file, read-write, positioned at the start; nothing truncated.
  [[nodiscard]] static Result<std::shared_ptr<FileHandle>> openForUpdating(const std::string& path);
  // Creates the file (mode 0644 before the umask) or truncates it; write-only.
  [[nodiscard]] static Result<std::shared_ptr<FileHandle>> createForWriting(const std::string& path);

  ~FileHandle() override;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Seeks to offset and reads up to length bytes (fewer at the end of the
  // file); the position is left after what was read.
  [[nodiscard]] Result<Bytes> readAtOffset(std::uint64_t offset, std::size_t length);
  // Up to length bytes from the current position.
  [[nodiscard]] Result<Bytes> read(std::size_t length);
  [[nodiscard]] Result<Bytes> readToEnd();
  [[nodiscard]] Status seek(std::uint64_t offset);
  // Moves to the end and answers that offset.
  [[nodiscard]] Result<std::uint64_t> seekToEnd();
  [[nodiscard]] Result<std::uint64_t> offset() const;
  // The file's current size; the position does not move.
  [[nodiscard]] Result<std::uint64_t> length() const;
  // Writes everything at the current position.
  [[nodiscard]] Status write(const std::uint8_t* bytes, std::size_t count);
  [[nodiscard]] Status write(const Bytes& bytes) { return write(bytes.data(), bytes.size()); }
  [[nodiscard]] Status truncate(std::uint64_t length);
  [[nodiscard]] Status synchronize();  // fsync
  void close();
  [[nodiscard]] bool isOpen() const;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  [[nodiscard]] static Result<std::shared_ptr<FileHandle>> open(const std::string& path, int flags);
  [[nodiscard]] ErrorRef closedError() const;

  mutable std::mutex mutex_;
  int fd_;
  std::string path_;
};

}  // namespace platform
