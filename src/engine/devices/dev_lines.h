// The system lines a chat gets when the contact's device list changes.
#pragma once

#include <string_view>

#include "i18n/text.h"

namespace zelvo::engine {

// "sys.dev.new" with `who` = name, or "sys.dev.new.anon" for an empty name.
i18n::Text newDevLine(std::string_view name);
// "sys.dev.gone" with `who` = name, or "sys.dev.gone.anon" for an empty name.
i18n::Text goneDevLine(std::string_view name);

}  // namespace zelvo::engine
