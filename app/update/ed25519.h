#pragma once
// Ed25519 detached signatures (libsodium) for the update feed and its packages. Keys and
// signatures travel as standard base64 text; the secret key is libsodium's 64-byte form, which
// holds the public key too.

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace halvo::update {

class Ed25519PublicKey {
public:
    // Fails unless the text is base64 of exactly 32 bytes.
    static Result<Ed25519PublicKey> fromBase64(const QString &text);

    // True only for a valid signature of exactly these bytes.
    bool verify(const QByteArray &message, const QByteArray &signature) const;
    QString toBase64() const;

private:
    friend class Ed25519SecretKey;
    explicit Ed25519PublicKey(QByteArray key) : _key(std::move(key)) {}
    QByteArray _key;
};

class Ed25519SecretKey {
public:
    static Ed25519SecretKey generate();
    // Fails unless the text is base64 of exactly 64 bytes.
    static Result<Ed25519SecretKey> fromBase64(const QString &text);

    QByteArray sign(const QByteArray &message) const;
    Ed25519PublicKey publicKey() const;
    QString toBase64() const;

private:
    explicit Ed25519SecretKey(QByteArray key) : _key(std::move(key)) {}
    QByteArray _key;
};

// A signature as the feed carries it: base64 of 64 bytes; fails on anything else.
Result<QByteArray> decodeSignature(const QString &text);

} // namespace halvo::update
