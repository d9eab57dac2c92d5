/*
 * A reader thread pushes non-empty lines into a queue guarded by a mutex, and Next takes them out
 * in order. The queue and its end flag sit in a block the thread co-owns, so a detached reader can
 * still use them after the object is gone.
 */
#include "phone/input_lines.h"

#include "phone/wire.h"

namespace zelvo::phone {
namespace {

bool IsQuit(const std::string& line) {
  Result<Command> c = json::Decode<Command>(line);
  return c && c->cmd == "quit";
}

}  // namespace

InputLines::InputLines(std::istream& in, std::function<void()> ended) {
  reader_ = std::thread([shared = shared_, &in, ended = std::move(ended)] {
    std::string line;
    bool quit = false;
    while (!quit && std::getline(in, line)) {
      if (line.empty()) continue;
      // Must come before the move below, which leaves `line` without its text.
      quit = IsQuit(line);
      std::lock_guard lock(shared->mu);
      shared->lines.push_back(std::move(line));
      shared->cv.notify_one();
    }
    {
      std::lock_guard lock(shared->mu);
      shared->ended = true;
      shared->cv.notify_one();
    }
    if (ended) ended();
  });
}

InputLines::~InputLines() {
  bool ended = false;
  {
    std::lock_guard lock(shared_->mu);
    ended = shared_->ended;
  }
  if (ended) reader_.join();
  else reader_.detach();
}

std::optional<std::string> InputLines::Next() {
  std::unique_lock lock(shared_->mu);
  shared_->cv.wait(lock, [&] { return !shared_->lines.empty() || shared_->ended; });
  // Queued lines go out first, so the end shows only once the queue is empty.
  if (shared_->lines.empty()) return std::nullopt;
  std::string line = std::move(shared_->lines.front());
  shared_->lines.pop_front();
  return line;
}

}  // namespace zelvo::phone
