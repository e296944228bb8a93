#pragma once
// `halvo --version`: the version and build, which backend this build talks to (and whether that
// is the local stand-in, the default of a build not given a hosted project), and its update
// source.

#include "app/account/info_dictionary.h"

#include <QString>

namespace halvo::shell {

QString versionText(const account::InfoDictionary &info);
// Prints it; the process exit code (1 when the Info file cannot be read).
int runVersion();

} // namespace halvo::shell
