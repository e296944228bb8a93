#pragma once
// Downloads a release's package into a directory only this user can enter and keeps it only when
// its length and Ed25519 signature match the signed feed. Nothing unverified is ever written.

#include "app/update/appcast.h"
#include "app/update/ed25519.h"
#include "app/update/http_downloader.h"

namespace halvo::update {

// "halvo_<version>-<build>_<arch>.deb": built from the item's checked fields, never from its URL.
QString packageFileName(const AppcastItem &item);

// The path of the verified package inside `directory`. Fails with the downloader's errors,
// Protocol when the length differs, PermissionDenied when the signature does not match, Io when
// the directory is not private or the file cannot be written.
QCoro::Task<Result<QString>> downloadVerifiedPackage(HttpDownloader &http, AppcastItem item, Ed25519PublicKey key,
                                                     QString directory, std::function<void(double)> progress);

} // namespace halvo::update
