#pragma once
// Reads the signed update feed: the document at the feed address and its signature file at the
// same address with ".sig" appended to the path.

#include "app/update/appcast.h"
#include "app/update/ed25519.h"
#include "app/update/http_downloader.h"

namespace halvo::update {

inline constexpr qint64 kFeedSizeLimit = 1024 * 1024;

QUrl signatureUrlOf(const QUrl &feedUrl);

// Fails with the downloader's errors, PermissionDenied for a missing or bad signature, and
// Protocol for a malformed feed.
QCoro::Task<Result<std::vector<AppcastItem>>> readSignedFeed(HttpDownloader &http, QUrl feedUrl,
                                                             Ed25519PublicKey key);

} // namespace halvo::update
