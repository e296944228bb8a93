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

} // namespace halvo::filtersvc
