/*
 * Generates the PKCE pair. makeVerifier fills 56 bytes from the system random generator as 14
 * 32-bit words and hex-encodes them, and challengeFor hashes the verifier's Latin-1 bytes.
 */
#include "pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace halvo::backend::pkce {

QString makeVerifier()
{
    QByteArray bytes(56, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QString challengeFor(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace halvo::backend::pkce
