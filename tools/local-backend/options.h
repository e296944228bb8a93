#pragma once
// Command-line options of halvo-local-backend.

#include "common/result.h"

#include <QString>
#include <QStringList>

namespace halvo::localbackend {

struct Options {
    quint16 port = 54321;                 // 0 picks a free port
    QString dataDir;
    qint64 accessTokenLifetime = 3600;    // seconds
    QByteArray anonKey;                   // empty: derived from the JWT secret
    QByteArray serviceKey;
    QByteArray jwtSecret;                 // empty: the development default
    QString demoEmail = QStringLiteral("demo@halvo.local");
    QString demoPassword = QStringLiteral("halvo-demo-password");
    QStringList extraRedirects;
    QString pgBinDir = QStringLiteral("/usr/lib/postgresql/15/bin");
    bool stopWithParent = false;          // for test harnesses: stop when the parent dies
};

// Exits the process for --help and --version, as QCommandLineParser does.
[[nodiscard]] Result<Options> parseOptions(const QStringList &arguments);
QString defaultDataDir();

} // namespace halvo::localbackend
