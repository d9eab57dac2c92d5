/*
 * Joins prefix and text into one string and hands it to a replaceable sink, under a mutex that
 * also covers replacing it, so concurrent log calls reach the sink one at a time.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace zelvo {
namespace {

// Built on first use, so logging from another file's static initializer finds it ready.
std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& Sink() {
  static LogSink sink = LogToStderr;
  return sink;
}

}  // namespace

void LogToStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void Log(std::string_view text) { LogAs("zelvo", text); }

void LogAs(std::string_view prefix, std::string_view text) {
  std::lock_guard lock(SinkMutex());
  if (!Sink()) return;
  std::string line(prefix);
  line += ": ";
  line += text;
  Sink()(line);
}

void SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace zelvo
