// The program's one logger. Every line begins "zelvo: ", but for the few
// kinds of line that have a prefix of their own. The sink can be
// replaced or switched off (the desktop program discards its log). Secrets
// never go into a log line. Safe for concurrent use.
#pragma once

#include <functional>
#include <string_view>

namespace zelvo {

using LogSink = std::function<void(std::string_view line)>;

// Writes "zelvo: " followed by `text` as one line to the current sink.
void Log(std::string_view text);

// Writes `prefix`, ": " and `text` as one line ("zelvo-net" for the network
// counters).
void LogAs(std::string_view prefix, std::string_view text);

// Replaces the sink (standard error by default); an empty sink discards
// every line. The sink is called without any lock of the caller held, but
// under the logger's own lock, so it must not log itself.
void SetLogSink(LogSink sink);

// The default sink: standard error.
void LogToStderr(std::string_view line);

}  // namespace zelvo
