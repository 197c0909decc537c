/*
 * Turns the bytes of a body into text for a log. PKFLogStreamDataString first asks
 * PKFLogFormattedString, which tries JSON, then XML through a child process, then plain UTF-8.
 * Only when that gives nothing are the bytes split as multipart or reduced to a byte count.
 * Redaction comes last, after any formatting. PKFLogRunFilter feeds and reads the child in one
 * poll loop on the calling thread. The only state that outlives a call is the cached answer on
 * whether the formatter can be run.
 */
#include "PKFSessionFetcherLogBodies.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "PKFSessionFetcherLogRedaction.h"
#include "platform/json/JSONReader.h"
#include "platform/json/JSONWriter.h"

namespace {

constexpr const char* kXMLFormatterPath = "/usr/bin/xmllint";
constexpr double kXMLFormatterTimeLimitSeconds = 10.0;

// The check runs once per process, even when several threads ask together, so a formatter
// installed later goes unnoticed until a restart.
bool xmlFormatterAvailable() {
  static std::once_flag tested;
  static bool available = false;
  std::call_once(tested, [] { available = access(kXMLFormatterPath, X_OK) == 0; });
  return available;
}

}  // namespace

std::optional<platform::Bytes> PKFLogRunFilter(const std::string& path, const std::vector<std::string>& arguments,
                                               const platform::Bytes& input, double timeLimitSeconds) {
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps these ends out of children that other threads start meanwhile; this child gets
  // the copies that dup2 makes on 0 and 1.
  if (pipe2(toChild, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends at once. If it kept the output pipe's write end, the read
  // below would never see end of file; if it kept the input pipe's read end, writing to a dead
  // child would not fail.
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return std::nullopt;
  }

  // Both ends never block: a child that stops reading (or writing) cannot
  // hold this thread past the time limit.
  fcntl(toChild[1], F_SETFL, fcntl(toChild[1], F_GETFL) | O_NONBLOCK);
  fcntl(fromChild[0], F_SETFL, fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);

  sigset_t pipeSignal, previousMask, pendingBefore;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Noted before any write, so that a SIGPIPE already pending for another reason is not swallowed
  // at the end.
  sigpending(&pendingBefore);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);

  platform::Bytes output;
  std::size_t written = 0;
  int writeEnd = toChild[1];
  // With nothing to send, the end is closed now so that the child sees end of input.
  if (input.empty()) {
    close(writeEnd);
    writeEnd = -1;
  }
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeLimitSeconds);
  for (;;) {
    // Writing and reading take turns, because a child with a full output pipe stops reading its
    // input, and sending everything first would then stall.
    pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {writeEnd, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, writeEnd >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (writeEnd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(writeEnd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write, such as EPIPE from a child that stopped reading, counts the input as done;
      // output is still collected.
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(writeEnd);
        writeEnd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buffer[16384];
      const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
      if (n > 0) {
        output.insert(output.end(), buffer, buffer + n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;
      }
    }
  }
  if (writeEnd >= 0) close(writeEnd);
  close(fromChild[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  // Drop a SIGPIPE that our writes raised, then restore the mask.
  sigset_t pendingNow;
  sigpending(&pendingNow);
  // This must come before the mask is restored, or the pending SIGPIPE would be delivered and by
  // default end the process. The zero timeout makes sigtimedwait return at once.
  if (sigismember(&pendingNow, SIGPIPE) && !sigismember(&pendingBefore, SIGPIPE)) {
    timespec zero{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  // Partial output of a failed or timed-out run is dropped, so the caller can keep its own bytes.
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty()) return std::nullopt;
  return output;
}

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string_view skipLeadingSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return text.substr(i);
}

// Searches a copy in which NUL and non-ASCII bytes become "_". The swap is one byte for one byte,
// so an offset in the copy is also valid in the original. The first line, after leading white
// space, is taken as the boundary and must start with "--"; otherwise there is no result.
std::optional<std::string> multipartText(const platform::Bytes& bytes) {
  std::string printable(bytes.begin(), bytes.end());
  for (char& c : printable) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte > 0x7F) c = '_';
  }
  const std::string_view start = skipLeadingSpace(printable);
  const std::string_view boundary = start.substr(0, std::min(start.find("\r\n"), start.size()));
  if (!startsWith(boundary, "--")) return std::nullopt;

  std::string joined;
  std::size_t offset = 0;
  bool first = true;
  for (;;) {
    const std::size_t next = printable.find(boundary, offset);
    const std::size_t end = next == std::string::npos ? printable.size() : next;
    const std::string_view piece = std::string_view(printable).substr(offset, end - offset);
    if (!first) joined += boundary;
    first = false;
    if (PKFLogIsUTF8(bytes.data() + offset, piece.size())) {
      joined.append(reinterpret_cast<const char*>(bytes.data()) + offset, piece.size());
    } else {
      const std::string_view headed = skipLeadingSpace(piece);
      const std::size_t blank = headed.find("\r\n\r\n");
      const std::string_view headers = blank == std::string_view::npos ? std::string_view() : headed.substr(0, blank);
      // The size covers the whole piece except its headers, line breaks included: CRLF, 4 bytes of
      // headers, a blank line (4), 100 bytes of data and CRLF make 112, shown as 108.
      joined += "\r" + std::string(headers) + "\r<<" + std::to_string(piece.size() - headers.size()) + " bytes>>\r";
    }
    if (next == std::string::npos) break;
    offset = next + boundary.size();
  }
  return joined;
}

}  // namespace

bool PKFLogIsUTF8(const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t lead = bytes[i];
    std::size_t extra;
    std::uint32_t codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= length) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past the Unicode range. C3 A9 gives (3 << 6) |
    // 0x29 = 0xE9, which is at least 0x80 and passes; C0 80 gives 0 and fails.
    if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> PKFLogFormattedString(const platform::BytesRef& bytes,
                                                 const std::optional<std::string>& contentType,
                                                 platform::Value* json) {
  if (!bytes || bytes->empty()) return std::nullopt;
  if (contentType && startsWith(*contentType, "application/json") && bytes->size() > 5) {
    auto parsed = platform::json::parse(*bytes);
    if (parsed.ok()) {
      if (json) *json = *parsed;
      PKFLogRedactJSON(*parsed);
      platform::json::WriteOptions options;
      options.pretty = true;
      options.allowFragments = true;
      auto text = platform::json::write(*parsed, options);
      if (text.ok()) return PKFLogRedactText(*text);
    }
  }
  platform::BytesRef shown = bytes;
  // The size test comes before memcmp so that it cannot read past the end. If the formatter fails,
  // the original bytes are shown.
  if (xmlFormatterAvailable() && bytes->size() > 5 && std::memcmp(bytes->data(), "<?xml", 5) == 0) {
    if (auto formatted = PKFLogRunFilter(kXMLFormatterPath, {"xmllint", "--format", "--nonet", "-"}, *bytes,
                                         kXMLFormatterTimeLimitSeconds)) {
      shown = std::make_shared<const platform::Bytes>(std::move(*formatted));
    }
  }
  if (!PKFLogIsUTF8(shown->data(), shown->size())) return std::nullopt;
  return PKFLogRedactText(std::string(shown->begin(), shown->end()));
}

std::optional<std::string> PKFLogStreamDataString(const platform::BytesRef& bytes,
                                                  const std::optional<std::string>& contentType) {
  if (!bytes || bytes->empty()) return std::nullopt;
  if (auto text = PKFLogFormattedString(bytes, contentType, nullptr)) return text;
  // Reached only when the body as a whole is not UTF-8; a multipart body of pure text was already
  // returned above as it is.
  if (auto parts = multipartText(*bytes)) return PKFLogRedactText(*parts);
  return "<<" + std::to_string(bytes->size()) + " bytes>>";
}
