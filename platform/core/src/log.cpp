/*
 * Sends each log line to one destination under a single process-wide lock. write() hands the line
 * to the innermost capture or, with none active, filters it by level and prints it. Captures push
 * and pop sinks on one shared stack, so they must be destroyed in reverse order of creation. A
 * Recorder owns a capture whose sink appends to a text buffer.
 */
#include "platform/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::log {
namespace {

struct Logger {
  std::mutex mutex;
  Level minimum = Level::Info;
  std::vector<Sink> captures;  // innermost last
};

Logger& logger() {
  static Logger instance;
  return instance;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
  }
  return "?";
}

}  // namespace

void setMinimumLevel(Level level) {
  std::lock_guard lock(logger().mutex);
  logger().minimum = level;
}

void write(Level level, std::string_view message) {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  if (!l.captures.empty()) {
    // Returns before the level check, so a capture also sees Debug lines; outer captures get
    // nothing.
    l.captures.back()(level, message);
    return;
  }
  if (level < l.minimum) return;
  // A string_view need not end in a null byte, hence the explicit length.
  std::fprintf(stderr, "[%s] %.*s\n", levelName(level), static_cast<int>(message.size()), message.data());
}

Capture::Capture(Sink sink) {
  std::lock_guard lock(logger().mutex);
  logger().captures.push_back(std::move(sink));
}

Capture::~Capture() {
  std::lock_guard lock(logger().mutex);
  logger().captures.pop_back();
}

struct Recorder::State {
  mutable std::mutex mutex;
  std::string text;
};

// state_ is declared before capture_, so it is already set when the lambda copies it. That copy
// gives the sink its own reference to the buffer.
Recorder::Recorder()
    : state_(std::make_shared<State>()), capture_([s = state_](Level, std::string_view m) {
        std::lock_guard lock(s->mutex);
        s->text.append(m);
        s->text.push_back('\n');
      }) {}

std::string Recorder::text() const {
  std::lock_guard lock(state_->mutex);
  return state_->text;
}

bool Recorder::contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

}  // namespace platform::log
