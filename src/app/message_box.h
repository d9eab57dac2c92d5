// The program's message boxes: GTK dialogs captioned "Zelvo". Without a
// display the text goes to standard error and the default answer (No)
// is taken.
#pragma once

#include <functional>
#include <string>

namespace zelvo::app {

// Shows `text`, with an error icon when `error`, else a warning icon; with
// `yes_no` asks (Yes and No) and returns true only for Yes, else shows OK.
bool MessageBox(const std::string& text, bool yes_no, bool error);

// One message box as asked for.
struct MessageBoxCall {
  std::string text;
  bool yes_no = false;
  bool error = false;
};

// From now on every message box goes to `record` instead of the screen, and
// its answer is what `record` returns (a test build's hooks; empty: shown
// again). Call before any other thread shows one.
void RecordMessageBoxes(std::function<bool(const MessageBoxCall&)> record);

}  // namespace zelvo::app
