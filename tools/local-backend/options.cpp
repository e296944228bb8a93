/*
 * Turns the command line into Options. QCommandLineParser takes its defaults from a
 * default-constructed Options, and parseOptions then checks ranges and combinations. The first bad
 * value returns an InvalidInput failure with a message. defaultDataDir supplies the data directory
 * when --data-dir is not given.
 */
#include "options.h"

#include "redirect_policy.h"

#include <QCommandLineParser>
#include <QDir>

#include <unistd.h>

namespace halvo::localbackend {

QString defaultDataDir()
{
    // PostgreSQL runs as another account when we are root, and root's home is closed to it.
    if (::geteuid() == 0)
        return QStringLiteral("/var/lib/halvo/local-backend");
    // An empty or relative XDG_STATE_HOME is ignored; with a home of /home/u the result is then
    // /home/u/.local/state/halvo/local-backend.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/halvo/local-backend");
}

Result<Options> parseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local stand-in for the hosted backend: auth, REST, realtime and public storage over a private PostgreSQL.\n"
        "Prints one JSON line with url, anonKey, serviceKey, demoEmail and demoPassword when ready."));
    parser.addHelpOption();
    // Defaults come from a default-constructed Options, so the help text and the values used when
    // an option is unset both match it.
    const Options defaults;
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1 (0 picks a free one)."),
                            QStringLiteral("port"), QString::number(defaults.port));
    QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Directory for the database and stored objects."),
                               QStringLiteral("dir"), defaultDataDir());
    QCommandLineOption lifetime(QStringLiteral("access-token-lifetime"), QStringLiteral("Access token lifetime in seconds."),
                                QStringLiteral("seconds"), QString::number(defaults.accessTokenLifetime));
    QCommandLineOption anonKey(QStringLiteral("anon-key"), QStringLiteral("Public (anon) key instead of the development one."),
                               QStringLiteral("key"));
    QCommandLineOption serviceKey(QStringLiteral("service-key"), QStringLiteral("Service key instead of the development one."),
                                  QStringLiteral("key"));
    QCommandLineOption jwtSecret(QStringLiteral("jwt-secret"), QStringLiteral("HS256 secret (at least 32 characters)."),
                                 QStringLiteral("secret"));
    QCommandLineOption demoEmail(QStringLiteral("demo-email"), QStringLiteral("E-mail of the seeded demo account."),
                                 QStringLiteral("email"), defaults.demoEmail);
    QCommandLineOption demoPassword(QStringLiteral("demo-password"), QStringLiteral("Password of the seeded demo account."),
                                    QStringLiteral("password"), defaults.demoPassword);
    QCommandLineOption redirect(QStringLiteral("allow-redirect"),
                                QStringLiteral("Also allow this redirect target for browser sign-in (repeatable). Always allowed: %1.")
                                    .arg(RedirectPolicy::defaultAllowList().join(QStringLiteral(", "))),
                                QStringLiteral("url"));
    QCommandLineOption pgBin(QStringLiteral("pg-bin-dir"), QStringLiteral("Directory of initdb and postgres."),
                             QStringLiteral("dir"), defaults.pgBinDir);
    QCommandLineOption stopWithParent(QStringLiteral("stop-with-parent"),
                                      QStringLiteral("Stop (cleanly) when the process that started this one ends."));
    parser.addOptions({port, dataDir, lifetime, anonKey, serviceKey, jwtSecret, demoEmail, demoPassword, redirect, pgBin,
                       stopWithParent});
    // process handles --help and unknown options itself and ends the process on them, so only
    // valid option names reach the checks below.
    parser.process(arguments);
    if (!parser.positionalArguments().isEmpty())
        return fail(ErrorCode::InvalidInput, "unexpected argument " + parser.positionalArguments().first().toStdString());

    Options o;
    bool ok = false;
    // toUInt fails on negative numbers and on text, so both -1 and abc get the range message. A
    // port of 0 lets the system choose one.
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        return fail(ErrorCode::InvalidInput, "--port must be a number from 0 to 65535");
    o.port = quint16(portValue);
    // The directory is made absolute so that paths built from it later do not depend on the
    // working directory.
    o.dataDir = QDir(parser.value(dataDir)).absolutePath();
    o.accessTokenLifetime = parser.value(lifetime).toLongLong(&ok);
    // The bounds are 1 second to 7*24*3600 = 604800 seconds, which is one week.
    if (!ok || o.accessTokenLifetime < 1 || o.accessTokenLifetime > 7 * 24 * 3600)
        return fail(ErrorCode::InvalidInput, "--access-token-lifetime must be 1 to 604800 seconds");
    o.anonKey = parser.value(anonKey).toUtf8();
    o.serviceKey = parser.value(serviceKey).toUtf8();
    o.jwtSecret = parser.value(jwtSecret).toUtf8();
    // The length is counted in UTF-8 bytes and is checked only when the option is given; an unset
    // secret stays empty.
    if (parser.isSet(jwtSecret) && o.jwtSecret.size() < 32)
        return fail(ErrorCode::InvalidInput, "--jwt-secret must have at least 32 characters");
    // An empty key is rejected only when it is given explicitly; an unset key stays empty.
    if ((parser.isSet(anonKey) && o.anonKey.isEmpty()) || (parser.isSet(serviceKey) && o.serviceKey.isEmpty()))
        return fail(ErrorCode::InvalidInput, "keys must not be empty");
    // Equal keys are refused only when the anon key is set; two unset keys are both empty and
    // pass.
    if (!o.anonKey.isEmpty() && o.anonKey == o.serviceKey)
        return fail(ErrorCode::InvalidInput, "the anon key and the service key must differ");
    o.demoEmail = parser.value(demoEmail);
    o.demoPassword = parser.value(demoPassword);
    // The demo password length is counted in UTF-16 units, with a minimum of six.
    if (o.demoPassword.size() < 6)
        return fail(ErrorCode::InvalidInput, "--demo-password must have at least 6 characters");
    o.extraRedirects = parser.values(redirect);
    for (const QString &r : o.extraRedirects) {
        // Each extra redirect is tried on its own in a RedirectPolicy. If that policy keeps no
        // entry, the URL is rejected and its text goes into the message.
        if (RedirectPolicy({r}).entries().isEmpty())
            return fail(ErrorCode::InvalidInput, "--allow-redirect needs an absolute URL with a host: " + r.toStdString());
    }
    o.pgBinDir = parser.value(pgBin);
    // stopWithParent is a plain flag; main uses it to ask for SIGTERM when the parent process
    // ends.
    o.stopWithParent = parser.isSet(stopWithParent);
    return o;
}

} // namespace halvo::localbackend
