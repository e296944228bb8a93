#pragma once
// The few cryptographic primitives the stand-in needs, from OpenSSL's libcrypto.

#include <QByteArray>

namespace halvo::localbackend::crypto {

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
QByteArray sha256(const QByteArray &data);
QByteArray randomBytes(int count);
// Lower-case letters and digits from a uniform random source.
QByteArray randomToken(int length);
bool equalConstantTime(const QByteArray &a, const QByteArray &b);

} // namespace halvo::localbackend::crypto
