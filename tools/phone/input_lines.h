// The command lines of the headless phone, read on a thread of their own so
// that the end of the input is noticed while the program waits on the
// network (the linked role's linking).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zelvo::phone {

class InputLines {
 public:
  // Reads `in` line by line until its end or a "quit" command (which is
  // still handed out); then calls `ended` on the reading thread.
  InputLines(std::istream& in, std::function<void()> ended);
  // Joins the reader once it ended; one still blocked on its input is left
  // to end with the process (it owns what it touches).
  ~InputLines();
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;

  // The next non-empty line, waiting for it; none once the input ended and
  // every line was taken. One taker thread.
  std::optional<std::string> Next();

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> lines;
    bool ended = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread reader_;
};

}  // namespace zelvo::phone
