#pragma once

#include "session.h"
#include "session_lock.h"

#include <chrono>
#include <functional>
#include <optional>

namespace halvo::backend {

enum class AuthChangeEvent {
    InitialSession,
    PasswordRecovery,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    UserDeleted,
    MfaChallengeVerified,
};

struct AuthStateChange {
    AuthChangeEvent event;
    std::optional<Session> session;
};

enum class OAuthProvider { Apple, Google };
enum class SignOutScope { Local, Global, Others };

// The error of a browser sign-in that the user cancelled: the web-authentication session's
// "canceled login", code 1. Carried as ErrorCode::Cancelled.
inline constexpr int kWebAuthCanceledLogin = 1;
inline bool isWebAuthCancellation(const Error &error) { return error.code == ErrorCode::Cancelled; }
// The error of a browser sign-in whose callback never came.
inline bool isBrowserSignInTimeout(const Error &error) { return error.code == ErrorCode::Timeout; }

struct AuthOptions {
    // How often the session is checked for an early refresh, and how close to expiry it refreshes.
    std::chrono::milliseconds tickInterval{std::chrono::seconds(30)};
    std::chrono::seconds autoRefreshMargin{120};
    // session() refreshes first when less than this is left.
    std::chrono::seconds sessionRefreshMargin{90};
    // Retryable refresh failures are tried again after 200, 400, 800 ms… until the deadline.
    std::chrono::milliseconds retryFirstDelay{200};
    std::chrono::milliseconds retryDeadline{std::chrono::seconds(30)};
    // After a refresh that failed for want of the server, none is tried again for this long,
    // twice as long after each further such failure, at most refreshPauseMax. Callers meanwhile
    // get that failure at once.
    std::chrono::milliseconds refreshPauseFirst{std::chrono::seconds(30)};
    std::chrono::milliseconds refreshPauseMax{std::chrono::minutes(2)};
    // A browser sign-in whose callback has not come by then ends as timed out.
    std::chrono::milliseconds browserSignInTimeout{std::chrono::minutes(10)};
    // Unix seconds now; tests may shift it.
    std::function<qint64()> nowSecs;
    // Taken around every read-refresh-write of the store, which other processes of the user
    // share; none: no other process uses the store. Must outlive the client.
    SessionLock *storeLock = nullptr;
};

} // namespace halvo::backend
