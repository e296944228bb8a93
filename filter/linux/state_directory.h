#pragma once
// The directory the service keeps its state in (configuration, allowed users). Root reads and
// replaces files there, so the directory must be a real directory owned by this process's user
// and writable by no one else, and its files are never followed through a symbolic link: no
// other user can make root read, echo or overwrite some other file. Every call checks afresh.

#include "common/result.h"
#include "filter/linux/durable_file.h"

#include <optional>
#include <string>

namespace halvo::filtersvc {

class StateDirectory {
public:
    explicit StateDirectory(std::string path) : _path(std::move(path)) {}

    const std::string &path() const { return _path; }
    std::string pathOf(const std::string &name) const { return _path + "/" + name; }

    // Absent when the file does not exist.
    [[nodiscard]] Result<std::optional<std::string>> read(const std::string &name) const;
    [[nodiscard]] Result<void> write(const std::string &name, const std::string &content,
                                     const DurableWriteOptions &options = {}) const;
    [[nodiscard]] Result<void> rename(const std::string &from, const std::string &to) const;

private:
    std::string _path;
};

} // namespace halvo::filtersvc
