/*
 * Finds the computer's display name. It asks the hostname service over the system D-Bus, then
 * falls back to the machine-info file, then to the host name. currentDeviceName gathers the
 * candidates, chooseDeviceName takes the first that is not blank, and prettyNameFromMachineInfo
 * parses the file's text.
 */
#include "device_name.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QSysInfo>

namespace halvo::sync {

QString chooseDeviceName(const std::optional<QString> &prettyName, const QString &hostName)
{
    // Blank means empty after trimming, but the chosen name is returned untrimmed.
    if (prettyName && !prettyName->trimmed().isEmpty())
        return *prettyName;
    if (!hostName.trimmed().isEmpty())
        return hostName;
    return QStringLiteral("Mac");
}

std::optional<QString> prettyNameFromMachineInfo(const QByteArray &text)
{
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("PRETTY_HOSTNAME="))
            continue;
        QString value = QString::fromUtf8(line.mid(int(qstrlen("PRETTY_HOSTNAME="))));
        // The first PRETTY_HOSTNAME line wins. Its value is unwrapped only when the same quote
        // starts and ends it, so "Work Laptop" in double quotes gives Work Laptop. Inside double
        // quotes, escaped quotes and backslashes are unescaped.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front()) {
            const QChar quote = value.front();
            value = value.mid(1, value.size() - 2);
            if (quote == QLatin1Char('"'))
                value.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        }
        return value;
    }
    return std::nullopt;
}

QCoro::Task<QString> currentDeviceName()
{
    std::optional<QString> pretty;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
        // Waits at most 2000 ms; a timeout or an error reply leaves pretty unset.
        const QDBusMessage reply = co_await bus.asyncCall(call, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            pretty = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
    }
    // An empty name from D-Bus also falls through to the file.
    if (!pretty || pretty->isEmpty()) {
        QFile machineInfo(QStringLiteral("/etc/machine-info"));
        if (machineInfo.open(QIODevice::ReadOnly))
            pretty = prettyNameFromMachineInfo(machineInfo.readAll());
    }
    co_return chooseDeviceName(pretty, QSysInfo::machineHostName());
}

} // namespace halvo::sync
