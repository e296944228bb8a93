#pragma once
// The command-line subcommands of `halvo`: login, logout, whoami.

#include "app/account/auth_manager.h"

#include <QStringList>

#include <cstdio>

namespace halvo::shell {

// Reads a line from the terminal without echo (termios); from a pipe it reads plainly.
QString readSecretLine(std::FILE *in, std::FILE *prompt, const char *label);
QString readLine(std::FILE *in, std::FILE *prompt, const char *label);

// Who is signed in as `halvo whoami` prints it: "<USER ID> <e-mail>", or the relay's word for
// nobody. The running instance answers the same line.
QByteArray whoamiLine(const account::AuthManager &auth);
inline const QByteArray kNotSignedIn = QByteArrayLiteral("signed-out");

// Each returns the process exit code.
QCoro::Task<int> runLogin(account::AuthManager &auth, QStringList args);
QCoro::Task<int> runLogout(account::AuthManager &auth);
QCoro::Task<int> runWhoami(account::AuthManager &auth);

} // namespace halvo::shell
