// The fixed text patterns of the protocol: relay hosts, short invites inside
// a text, link addresses and codes, record names and chat keys. Each is a
// hand-written linear scanner (they read outside input). Pure; safe from any
// thread.
#pragma once

#include <optional>
#include <string_view>

namespace zelvo::core {

// A relay host with an optional port, or the empty string (the default
// relay): 1 to 253 ASCII letters, digits, dots and hyphens, then optionally
// ":" and 1 to 5 digits. Nothing else: no path, blank or underscore.
bool HostOK(std::string_view host);

// The first short invite inside `text`: "ZL3:" followed by the longest run of
// URL-safe base64 characters (at least one). A view into `text`, or nothing.
std::optional<std::string_view> FindShortInvite(std::string_view text);

// A bare link code: "ZLL1:" or "ZLL2:" followed by one or more URL-safe
// base64 characters, and nothing else.
bool LinkCodeOK(std::string_view code);

// The two parts of a link QR address.
struct LinkAddress {
  std::string_view host;  // host with optional port, as HostOK but never empty
  std::string_view code;  // a bare link code
};
// Splits "https://<host>/l#<code>"; nothing when the text is not exactly that.
std::optional<LinkAddress> ParseLinkAddress(std::string_view url);

// A record name of the store and of record files: 1 to 80 lower-case ASCII
// letters, digits and hyphens, not beginning with a hyphen.
bool RecordNameOK(std::string_view name);

// A chat key in its device-independent form: "p" and 64 lower-case hex
// digits, "g" and 32 lower-case hex digits, or "self".
bool ChatKeyOK(std::string_view key);

}  // namespace zelvo::core
