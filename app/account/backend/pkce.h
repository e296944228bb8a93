#pragma once
// Proof key for the browser sign-in (RFC 7636): a random verifier and its S256 challenge.

#include <QString>

namespace halvo::backend::pkce {

// 112 lowercase hex characters from the system's random source.
QString makeVerifier();
// base64url(SHA-256(verifier)) without padding: 43 characters.
QString challengeFor(const QString &verifier);

} // namespace halvo::backend::pkce
