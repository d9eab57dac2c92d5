// The one-operation interface through which the page bridge hands a page's
// session call onward, and what a method gives back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace zelvo::pagebridge {

// A method's result: a JSON value (sent as "r"; an empty text stands for
// null), or a byte sequence (sent as base64 under "r64"; an absent sequence
// as null, an empty present one as an empty text).
using ByteResult = std::optional<Bytes>;
using Outcome = std::variant<json::RawJson, ByteResult>;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;

  // Runs the session method `m` with the call's arguments as raw JSON (an
  // empty text when the call had none) and the bytes that travelled beside
  // them (absent when the call carried no "b64"). Called on a task of its
  // own; several calls may run at once.
  virtual Result<Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) = 0;
};

// A dispatcher that sets the member "base" of the arguments of "start" to
// `base` (the relay server's base address), replacing whatever base the page
// sent; arguments that are not an object become {"base": ...}. Every call
// is then forwarded to `inner` unchanged.
std::shared_ptr<Dispatcher> WithBase(std::shared_ptr<Dispatcher> inner, std::string base);

}  // namespace zelvo::pagebridge
