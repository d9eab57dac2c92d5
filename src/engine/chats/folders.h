// The rules of the user's chat folders: which names a folder may have,
// which lists of folders are acceptable, and the list edits used when a
// chat goes away or gets another key. The folder operations themselves are
// the Engine's (engine.h: Folders, SetFolder, DeleteFolder, SetInFolder).
// Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/life/prefs.h"

namespace zelvo::engine {

inline constexpr size_t kMaxFolders = 10;
inline constexpr size_t kMaxFolderNameChars = 32;

// The home tab key of a folder: "f:" and its name.
std::string FolderKey(std::string_view name);

// The Russian wording of a label key (the built-in tabs' names).
std::string tabLabel(std::string_view key);

// `a` and `b` are equal under Unicode simple case folding (both valid
// UTF-8 compare character by character).
bool sameFolded(std::string_view a, std::string_view b);

// 1 to 32 characters of valid UTF-8 without a character InvisibleDenied
// rejects, and not equal, ignoring case, to a built-in tab's Russian name.
// The name is not trimmed here.
bool folderNameValid(std::string_view name);

// At most 10 folders, every name valid, no two names equal ignoring case.
bool foldersValid(const std::vector<Folder>& folders);

// True when some folder lists `chat`.
bool inAnyFolder(const std::vector<Folder>& folders, std::string_view chat);

// A copy of `folders` without `chat` in any folder; emptied folders stay.
std::vector<Folder> withoutChat(const std::vector<Folder>& folders, std::string_view chat);

// A copy of `folders` with `from` renamed `to`: `to` takes the place of
// `from` unless it was listed earlier, and no key is listed twice in a
// folder that held `from`. Folders without `from` are copied as they are.
std::vector<Folder> renameChat(const std::vector<Folder>& folders, std::string_view from, std::string_view to);

}  // namespace zelvo::engine
