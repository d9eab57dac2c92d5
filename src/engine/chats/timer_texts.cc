/*
 * Builds timer texts as i18n keys, leaving the language to whoever renders them. Both line
 * builders nest the label from TimerText under "time", so a duration without its own key still
 * yields a line.
 */
#include "engine/chats/timer_texts.h"

#include <string>

#include "i18n/render.h"

namespace zelvo::engine {

i18n::Text TimerText(int64_t seconds) {
  std::string key = "lbl.timer." + std::to_string(seconds);
  return i18n::T(i18n::Has(key) ? std::move(key) : std::string("lbl.timer.unknown"));
}

i18n::Text TimerLine(int64_t seconds, bool mine) {
  const char* who = mine ? ".me" : ".peer";
  if (seconds == 0) return i18n::T(std::string("sys.timer.off") + who);
  return i18n::T(std::string("sys.timer.set") + who).Sub("time", TimerText(seconds));
}

i18n::Text DefTimerLine(int64_t seconds) { return i18n::T("sys.timer.default").Sub("time", TimerText(seconds)); }

}  // namespace zelvo::engine
