/*
 * Thin wrappers over libcrypto that return QByteArray: HMAC-SHA-256, SHA-256, random bytes, random
 * lower-case tokens, and a comparison whose time does not depend on where the inputs differ.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace halvo::localbackend::crypto {

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length receives the real digest size, 32 bytes for SHA-256, and the result is cut to it
    // rather than to EVP_MAX_MD_SIZE.
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()), out, &length);
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QByteArray sha256(const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        std::abort();   // no entropy: issuing predictable tokens would be worse than stopping
    return bytes;
}

QByteArray randomToken(int length)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray token;
    token.reserve(length);
    // Bytes of 252 or more are dropped, so one batch can fall short; the loop then draws another
    // full batch until the token is long enough.
    while (token.size() < length) {
        for (char c : randomBytes(length)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 252 && token.size() < length)   // 252 = 7 * 36: no modulo bias
                token.append(kAlphabet[byte % 36]);
        }
    }
    return token;
}

bool equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    // Sizes are compared first, so for inputs of different length only that difference can show in
    // the timing.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace halvo::localbackend::crypto
