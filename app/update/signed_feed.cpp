/*
 * Signs and checks what the publisher's key covers: the feed document through a detached base64
 * signature, and each package through the length and signature in its feed item.
 */
#include "app/update/signed_feed.h"

namespace halvo::update {

QByteArray signatureFileText(const Ed25519SecretKey &key, const QByteArray &document)
{
    return key.sign(document).toBase64() + '\n';
}

Result<std::vector<AppcastItem>> openSignedFeed(const QByteArray &document, const QByteArray &signatureText,
                                                const Ed25519PublicKey &key)
{
    const auto signature = decodeSignature(QString::fromLatin1(signatureText));
    // An unreadable signature fails the same way as a wrong one, and parseAppcast only ever sees
    // verified bytes.
    if (!signature || !key.verify(document, *signature))
        return fail(ErrorCode::PermissionDenied, "The update feed's signature does not match its publisher's key");
    return parseAppcast(document);
}

Result<void> verifyPackage(const AppcastItem &item, const QByteArray &bytes, const Ed25519PublicKey &key)
{
    // The length is checked before the signature, so a truncated or oversized download reports
    // Protocol rather than PermissionDenied.
    if (bytes.size() != item.length)
        return fail(ErrorCode::Protocol, "The package has " + std::to_string(bytes.size()) + " bytes, the feed says "
                                             + std::to_string(item.length));
    if (!key.verify(bytes, item.signature))
        return fail(ErrorCode::PermissionDenied, "The package's signature does not match its publisher's key");
    return {};
}

} // namespace halvo::update
