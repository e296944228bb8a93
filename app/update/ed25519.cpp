/*
 * Wraps libsodium's Ed25519 detached signatures. Keys are built only by generate, fromBase64, or,
 * for a public key, Ed25519SecretKey::publicKey, because the constructors are private; decodeExact
 * makes every base64 input decode to exactly the size libsodium expects. verify, generate and sign
 * first run initialiseSodium, whose one-time initialisation sits in a function-local static.
 */
#include "app/update/ed25519.h"

#include <sodium.h>

namespace halvo::update {
namespace {

void initialiseSodium()
{
    // Thread-safe and idempotent; it only fails when no randomness source can be opened, and
    // then nothing in this file could work.
    [[maybe_unused]] static const int initialised = [] {
        const int status = sodium_init();
        Q_ASSERT(status >= 0);
        return status;
    }();
}

Result<QByteArray> decodeExact(const QString &text, qsizetype size, const char *what)
{
    // AbortOnBase64DecodingErrors makes stray characters fail instead of being dropped; trimming
    // lets text read from a file keep its trailing newline.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A wrong length fails even for valid base64: 44 characters decoding to 32 bytes pass for a
    // public key but fail as a secret key, which needs 64.
    if (!decoded || decoded.decoded.size() != size)
        return fail(ErrorCode::InvalidInput, std::string(what) + " is not base64 of "
                                                 + std::to_string(size) + " bytes");
    return decoded.decoded;
}

} // namespace

Result<Ed25519PublicKey> Ed25519PublicKey::fromBase64(const QString &text)
{
    auto key = decodeExact(text, crypto_sign_PUBLICKEYBYTES, "The update public key");
    if (!key)
        return Unexpected<Error>{key.error()};
    return Ed25519PublicKey(std::move(*key));
}

bool Ed25519PublicKey::verify(const QByteArray &message, const QByteArray &signature) const
{
    initialiseSodium();
    // Checked before the call because libsodium reads a fixed 64 bytes from the signature pointer.
    if (signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(_key.constData()))
        == 0;
}

QString Ed25519PublicKey::toBase64() const
{
    return QString::fromLatin1(_key.toBase64());
}

Ed25519SecretKey Ed25519SecretKey::generate()
{
    initialiseSodium();
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    // The public half is discarded; the 64-byte secret key keeps a copy, which publicKey()
    // extracts.
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
    return Ed25519SecretKey(std::move(secretKey));
}

Result<Ed25519SecretKey> Ed25519SecretKey::fromBase64(const QString &text)
{
    auto key = decodeExact(text, crypto_sign_SECRETKEYBYTES, "The secret key");
    if (!key)
        return Unexpected<Error>{key.error()};
    return Ed25519SecretKey(std::move(*key));
}

QByteArray Ed25519SecretKey::sign(const QByteArray &message) const
{
    initialiseSodium();
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // The length output is null because a detached signature always has crypto_sign_BYTES bytes.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char *>(_key.constData()));
    return signature;
}

Ed25519PublicKey Ed25519SecretKey::publicKey() const
{
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char *>(publicKey.data()),
                                 reinterpret_cast<const unsigned char *>(_key.constData()));
    return Ed25519PublicKey(std::move(publicKey));
}

QString Ed25519SecretKey::toBase64() const
{
    return QString::fromLatin1(_key.toBase64());
}

Result<QByteArray> decodeSignature(const QString &text)
{
    return decodeExact(text, crypto_sign_BYTES, "The signature");
}

} // namespace halvo::update
