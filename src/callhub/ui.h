// What the calls hub needs of its host: ringing, pages, notices. The web
// host implements it by posting page events.
//
// The hub calls Incoming, StopRing and Log while it holds one of its state
// mutexes, so an implementation must only post its event and return: it must
// neither block nor call back into the hub.
#pragma once

#include <cstdint>
#include <string>

namespace zelvo::callhub {

class UI {
 public:
  virtual ~UI() = default;
  // An incoming one-to-one call starts ringing. `unverified`: the caller is
  // not a verified contact; `over_group`: this device is in a group call.
  virtual void Incoming(const std::string& call_id, const std::string& name, const std::string& kind,
                        bool unverified, bool over_group) = 0;
  // A group-call invitation starts ringing.
  virtual void IncomingGroup(const std::string& name, const std::string& from, const std::string& kind,
                             const std::string& room) = 0;
  // One line of the hub's diagnostics.
  virtual void Log(const std::string& line) = 0;
  // A call page is to be shown, or shown again, with its page number.
  virtual void OpenPage(const std::string& path, int64_t page) = 0;
  // The ringing of a call (group false) or of a group invitation must stop.
  virtual void StopRing(bool group, const std::string& id) = 0;
  // A short notice for the user.
  virtual void Toast(const std::string& text) = 0;
};

}  // namespace zelvo::callhub
