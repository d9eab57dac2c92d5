// The program's message boxes: GTK dialogs captioned "Zelvo". Without a
// display the text goes to standard error and the default answer (No)
// is taken.
#pragma once

#include <string>

namespace zelvo::app {

// Shows `text`; with `yes_no` asks and returns true only for Yes.
bool MessageBox(const std::string& text, bool yes_no, bool error);

}  // namespace zelvo::app
