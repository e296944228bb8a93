#pragma once
// pkexec runs halvo-filter as root with whatever arguments its caller chose, and names the
// caller in PKEXEC_UID. Run that way only `allow-user` on the default state directory may go
// on: `serve`, `ctl` or a state directory of the caller's choosing would hand root's powers to
// whoever passed the polkit check for approving a user. Pure.

#include <optional>
#include <string>
#include <vector>

namespace halvo::filtersvc {

// The message to refuse the command line (argv after the program name) with, or nothing.
std::optional<std::string> refusalUnderPkexec(const std::vector<std::string> &args);

} // namespace halvo::filtersvc
