// The account session as the desktop operations see it: something to close
// and a way to make the next one. The program's adapter builds real
// sessions; tests hand in their own.
#pragma once

#include <memory>

namespace zelvo::desktop {

class Session {
 public:
  virtual ~Session() = default;
  // Closes the engine, the calls hub and the key layer. May take a while.
  virtual void Close() = 0;
};

class SessionFactory {
 public:
  virtual ~SessionFactory() = default;
  // Stops the store's disk of the session being replaced.
  virtual void StopDisk() = 0;
  // A fresh session on a fresh disk.
  virtual std::shared_ptr<Session> NewSession() = 0;
};

}  // namespace zelvo::desktop
