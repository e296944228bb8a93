#pragma once
// What the publisher's key binds: the feed document, through its detached signature file (base64
// of the Ed25519 signature of the document's exact bytes, one line), and each package, through
// the length and signature its feed item carries. Nothing of a document is parsed before its
// signature checks out.

#include "app/update/appcast.h"
#include "app/update/ed25519.h"

namespace halvo::update {

QByteArray signatureFileText(const Ed25519SecretKey &key, const QByteArray &document);

// PermissionDenied when the signature is unreadable or does not match; Protocol when the signed
// document is not a feed.
Result<std::vector<AppcastItem>> openSignedFeed(const QByteArray &document, const QByteArray &signatureText,
                                                const Ed25519PublicKey &key);

// A package's bytes against its feed item: Protocol when the length differs, PermissionDenied
// when the signature does not match.
Result<void> verifyPackage(const AppcastItem &item, const QByteArray &bytes, const Ed25519PublicKey &key);

} // namespace halvo::update
