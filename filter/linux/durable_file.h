#pragma once
// Replaces a file so that after a crash or power loss it holds either the old or the new
// content, never a mix: write a temporary file beside it, fsync it, rename it over the old one,
// fsync the directory. Errors name the failing step and the OS error.

#include "common/result.h"

#include <functional>
#include <optional>
#include <string>

namespace halvo::filtersvc {

struct DurableWriteOptions {
    unsigned mode = 0600;
    // Runs after the temporary file is complete and synced, before the rename (tests stop the
    // process here to play a crash).
    std::function<void()> beforeRename;
};

[[nodiscard]] Result<void> writeFileDurably(const std::string &path, const std::string &content,
                                            const DurableWriteOptions &options = {});

// Absent when the file does not exist.
[[nodiscard]] Result<std::optional<std::string>> readFile(const std::string &path);

namespace detail {

enum class LinkPolicy { Follow, Refuse };

// The same relative to an open directory; `shownPath` names the file in errors. With
// LinkPolicy::Refuse a symbolic link or anything but a regular file is an error.
[[nodiscard]] Result<void> writeFileDurablyAt(int directoryFd, const std::string &name, const std::string &content,
                                              const DurableWriteOptions &options, const std::string &shownPath);
[[nodiscard]] Result<std::optional<std::string>> readFileAt(int directoryFd, const std::string &name,
                                                            LinkPolicy links, const std::string &shownPath);

} // namespace detail
} // namespace halvo::filtersvc
