// The DevTools protocol messages the web view reads and writes, declared
// once for the one JSON codec. Names are the protocol's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace zelvo::desktop::cdp {

using json::F;
using json::kOmitEmpty;

// --- events ---

struct TargetInfo {
  // Names the target itself, as CloseTarget wants it; a session attached to the target has an id
  // of its own.
  std::string targetId;
  std::string type;  // "page", "iframe", "worker", "other" (a DevTools window), ...
  std::string url;
  // Pairs each JSON name with the member that holds it. A new member has to be listed here as
  // well, or the codec has no way to know of it.
  static constexpr auto JsonFields() {
    return std::tuple{F("targetId", &TargetInfo::targetId), F("type", &TargetInfo::type),
                      F("url", &TargetInfo::url)};
  }
};

// Target.targetCreated and Target.targetInfoChanged.
struct TargetEvent {
  TargetInfo targetInfo;
  static constexpr auto JsonFields() { return std::tuple{F("targetInfo", &TargetEvent::targetInfo)}; }
};

// Arrives for each target that AutoAttach picks up. With flat sessions, sessionId is what
// DevTools::Send takes as its session to reach this target.
struct AttachedToTarget {
  std::string sessionId;
  TargetInfo targetInfo;
  static constexpr auto JsonFields() {
    return std::tuple{F("sessionId", &AttachedToTarget::sessionId), F("targetInfo", &AttachedToTarget::targetInfo)};
  }
};

// The session id is dead from here on, so state kept under it can go.
struct DetachedFromTarget {
  std::string sessionId;
  static constexpr auto JsonFields() { return std::tuple{F("sessionId", &DetachedFromTarget::sessionId)}; }
};

// Declares just the URL out of the protocol's larger request object.
struct PausedRequest {
  std::string url;
  static constexpr auto JsonFields() { return std::tuple{F("url", &PausedRequest::url)}; }
};

// The request stays held in the browser until a command with the same requestId settles it, such
// as FulfillRequest or FailRequest.
struct RequestPaused {
  std::string requestId;
  PausedRequest request;
  std::string resourceType;  // "Document" for navigations of any frame
  static constexpr auto JsonFields() {
    return std::tuple{F("requestId", &RequestPaused::requestId), F("request", &RequestPaused::request),
                      F("resourceType", &RequestPaused::resourceType)};
  }
};

// The page called a function that AddBinding exposed: name says which one, payload is the string
// it passed.
struct BindingCalled {
  std::string name;
  std::string payload;
  // Tells which context made the call; compare it with the ids from ContextCreated to find the
  // frame and whether it was the main world.
  int64_t executionContextId = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &BindingCalled::name), F("payload", &BindingCalled::payload),
                      F("executionContextId", &BindingCalled::executionContextId)};
  }
};

struct ContextAux {
  bool isDefault = false;  // the frame's main world
  // A frame gets a new context when it navigates, so the frame id can stay the same while the
  // context id changes.
  std::string frameId;
  static constexpr auto JsonFields() {
    return std::tuple{F("isDefault", &ContextAux::isDefault), F("frameId", &ContextAux::frameId)};
  }
};

struct ContextDescription {
  // The number that BindingCalled, ContextDestroyed and GestureEvaluate::contextId refer to.
  int64_t id = 0;
  ContextAux auxData;
  static constexpr auto JsonFields() {
    return std::tuple{F("id", &ContextDescription::id), F("auxData", &ContextDescription::auxData)};
  }
};

struct ContextCreated {
  ContextDescription context;
  static constexpr auto JsonFields() { return std::tuple{F("context", &ContextCreated::context)}; }
};

// Carries the id alone, so the frame is known only to a reader that kept it from ContextCreated.
struct ContextDestroyed {
  int64_t executionContextId = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("executionContextId", &ContextDestroyed::executionContextId)};
  }
};

// --- commands ---

struct AutoAttach {
  bool autoAttach = true;
  // A waiting target runs nothing until Runtime.runIfWaitingForDebugger is sent to its session, so
  // setup that fails halfway leaves it frozen.
  bool waitForDebuggerOnStart = true;  // new targets wait until we set them up
  bool flatten = true;                 // their sessions share this pipe
  static constexpr auto JsonFields() {
    return std::tuple{F("autoAttach", &AutoAttach::autoAttach),
                      F("waitForDebuggerOnStart", &AutoAttach::waitForDebuggerOnStart),
                      F("flatten", &AutoAttach::flatten)};
  }
};

// Turns on the reports that arrive as TargetEvent; discovering a target does not attach to it.
struct DiscoverTargets {
  bool discover = true;
  static constexpr auto JsonFields() { return std::tuple{F("discover", &DiscoverTargets::discover)}; }
};

// In urlPattern '*' stands for any run of characters and '?' for exactly one. requestStage is
// "Request" to pause before sending or "Response" to pause once the response headers are in.
struct RequestPattern {
  std::string urlPattern;
  std::string requestStage;
  static constexpr auto JsonFields() {
    return std::tuple{F("urlPattern", &RequestPattern::urlPattern), F("requestStage", &RequestPattern::requestStage)};
  }
};

struct FetchEnable {
  std::vector<RequestPattern> patterns;
  static constexpr auto JsonFields() { return std::tuple{F("patterns", &FetchEnable::patterns)}; }
};

// Headers travel as a list of pairs rather than as an object, so one name can occur twice, as
// Set-Cookie may.
struct HeaderEntry {
  std::string name;
  std::string value;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &HeaderEntry::name), F("value", &HeaderEntry::value)};
  }
};

struct FulfillRequest {
  std::string requestId;
  // Has to be set to a real HTTP status: the default 0 is none.
  int responseCode = 0;
  std::string responsePhrase;
  std::vector<HeaderEntry> responseHeaders;
  // JSON cannot carry raw bytes, so the two bytes "hi" go out as "aGk=", and a large body grows by
  // a third.
  std::string body;  // base64
  static constexpr auto JsonFields() {
    return std::tuple{F("requestId", &FulfillRequest::requestId), F("responseCode", &FulfillRequest::responseCode),
                      F("responsePhrase", &FulfillRequest::responsePhrase),
                      F("responseHeaders", &FulfillRequest::responseHeaders), F("body", &FulfillRequest::body)};
  }
};

// The counterpart of FulfillRequest: ends the paused request with a network error instead of a
// response.
struct FailRequest {
  std::string requestId;
  std::string errorReason;  // "Aborted" cancels a navigation without an error page
  static constexpr auto JsonFields() {
    return std::tuple{F("requestId", &FailRequest::requestId), F("errorReason", &FailRequest::errorReason)};
  }
};

struct PermissionDescriptor {
  std::string name;
  // Has a meaning only for the "midi" permission, hence kOmitEmpty for the others.
  bool sysex = false;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &PermissionDescriptor::name), F("sysex", &PermissionDescriptor::sysex, kOmitEmpty)};
  }
};

// Decides one permission for one origin ahead of time, so that the page's request needs no prompt.
struct SetPermission {
  PermissionDescriptor permission;
  std::string setting;  // "granted" or "denied"
  std::string origin;
  static constexpr auto JsonFields() {
    return std::tuple{F("permission", &SetPermission::permission), F("setting", &SetPermission::setting),
                      F("origin", &SetPermission::origin)};
  }
};

// One-member commands: {"name"}, {"source"}, {"url"}, {"targetId"},
// {"behavior"}, {"expression"}.
#define ZELVO_CDP_ONE(Type, member)                                             \
  struct Type {                                                                 \
    std::string member;                                                         \
    static constexpr auto JsonFields() { return std::tuple{F(#member, &Type::member)}; } \
  }
// The second argument becomes both the C++ member and, through #member, the JSON key: this line
// makes a struct with a string called name, written as {"name":"..."}. Renaming it would therefore
// change the message.
ZELVO_CDP_ONE(AddBinding, name);
ZELVO_CDP_ONE(AddScript, source);
ZELVO_CDP_ONE(Navigate, url);
ZELVO_CDP_ONE(CloseTarget, targetId);
// Enough for a behavior that needs no folder, such as "deny"; DownloadTo adds the path that
// "allow" requires.
ZELVO_CDP_ONE(DownloadBehavior, behavior);
// The image format, such as "png"; the answer brings the picture as base64 text.
ZELVO_CDP_ONE(Screenshot, format);
#undef ZELVO_CDP_ONE

struct DownloadTo {
  std::string behavior = "allow";
  std::string downloadPath;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("behavior", &DownloadTo::behavior), json::F("downloadPath", &DownloadTo::downloadPath)};
  }
};

// Runtime.evaluate as a user's own action (so the page may ask before it
// is left), in one context or the default one.
struct GestureEvaluate {
  std::string expression;
  bool userGesture = true;
  // Left unset, the expression runs in the default context. A set id must belong to a context that
  // still exists, since a navigation replaces them.
  std::optional<int64_t> contextId;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("expression", &GestureEvaluate::expression),
                      json::F("userGesture", &GestureEvaluate::userGesture),
                      json::F("contextId", &GestureEvaluate::contextId, json::kOmitEmpty)};
  }
};

// The page's script stands still while the dialog is open, so each of these needs a HandleDialog
// in reply.
struct DialogOpening {
  std::string type;  // "alert", "confirm", "prompt", "beforeunload"
  static constexpr auto JsonFields() { return std::tuple{json::F("type", &DialogOpening::type)}; }
};

struct HandleDialog {
  // False dismisses the dialog; for "beforeunload" that means staying on the page, and true means
  // leaving it.
  bool accept = false;
  static constexpr auto JsonFields() { return std::tuple{json::F("accept", &HandleDialog::accept)}; }
};

struct ClearStorage {
  std::string origin;
  // A comma-separated list in the protocol; "all" covers every kind of storage the origin has.
  std::string storageTypes = "all";
  static constexpr auto JsonFields() {
    return std::tuple{json::F("origin", &ClearStorage::origin), json::F("storageTypes", &ClearStorage::storageTypes)};
  }
};

}  // namespace zelvo::desktop::cdp
