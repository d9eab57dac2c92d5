// The texts of disappearing-timer system lines.
#pragma once

#include <cstdint>

#include "i18n/text.h"

namespace zelvo::engine {

// The label of a timer value: "lbl.timer.<seconds>" when the Russian table
// has that key, else "lbl.timer.unknown".
i18n::Text TimerText(int64_t seconds);

// "sys.timer.set.me" / ".peer" with the nested text "time", or
// "sys.timer.off.me" / ".peer" for 0.
i18n::Text TimerLine(int64_t seconds, bool mine);

// The line that starts a chat with the default timer: "sys.timer.default"
// with the nested text "time".
i18n::Text DefTimerLine(int64_t seconds);

}  // namespace zelvo::engine
