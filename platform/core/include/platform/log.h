#pragma once
// One logging facility for the whole process: levelled lines to standard
// error, which tests can capture. Thread-safe; the sink is called under the
// logger's own lock, so a sink must not log.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Debug, Info, Warning, Error };

void setMinimumLevel(Level level);
void write(Level level, std::string_view message);

inline void debug(std::string_view m) { write(Level::Debug, m); }
inline void info(std::string_view m) { write(Level::Info, m); }
inline void warning(std::string_view m) { write(Level::Warning, m); }
inline void error(std::string_view m) { write(Level::Error, m); }

using Sink = std::function<void(Level, std::string_view)>;

// Replaces the sink (standard error by default) for the capture's lifetime;
// every line, whatever its level, reaches the capturing sink.
class Capture {
 public:
  explicit Capture(Sink sink);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// Collects lines for assertions.
class Recorder {
 public:
  Recorder();
  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool contains(std::string_view needle) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Capture capture_;
};

}  // namespace platform::log
