#pragma once
// The maintainer's side of the update feed: a signing key in a file, and a feed made and signed
// from built packages. Each command returns the process exit status and writes its own errors.

#include <QStringList>

#include <cstdio>

namespace halvo::updatefeed {

// keygen --secret-key FILE: a new key in FILE (mode 0600, never overwritten); prints the public key.
int runKeygen(const QStringList &args, std::FILE *out, std::FILE *err);
// public-key --secret-key FILE: prints the public key that goes into UPDATE_PUBLIC_KEY.
int runPublicKey(const QStringList &args, std::FILE *out, std::FILE *err);
// make --secret-key FILE --base-url URL --output FEED [--title T] PACKAGE.deb…
int runMake(const QStringList &args, std::FILE *out, std::FILE *err);
// verify --public-key KEY FEED [PACKAGE.deb…]
int runVerify(const QStringList &args, std::FILE *out, std::FILE *err);

} // namespace halvo::updatefeed
