// `zelvo --uninstall`: removing the program without opening its window.
#pragma once

#include <filesystem>

namespace zelvo::app {

// Asks first; erases the account data and keys of `root`, removes the
// desktop entries, says so, and removes the data root (the program file
// with it). While another instance runs it brings that window up, says to
// quit it first and changes nothing. Without a display the question goes to
// standard error and its answer is No. Returns the exit status.
int RunUninstall(const std::filesystem::path& root);

}  // namespace zelvo::app
