#pragma once
// A desktop app of its own for each test process: its Info file, home, XDG folders, instance
// socket and state port under one temporary folder, and no filter service.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

namespace halvo::testing {

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Points this process at `home` with `info` as its Info file; returns the state server's port,
// or 0 when the Info file could not be written.
inline quint16 usePrivateHome(const QTemporaryDir &home, const QJsonObject &info)
{
    QFile file(home.filePath("info.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(info).toJson()) < 0)
        return 0;
    file.close();
    QDir().mkpath(home.filePath("runtime"));
    QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const quint16 statePort = freePort();
    qputenv("HALVO_INFO_FILE", file.fileName().toUtf8());
    qputenv("HOME", home.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toUtf8());
    qputenv("HALVO_INSTANCE_SOCKET", home.filePath("runtime/halvo/instance.sock").toUtf8());
    qputenv("HALVO_STATE_PORT", QByteArray::number(statePort));
    qputenv("HALVO_FILTER_SOCKET", home.filePath("no-filter.sock").toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("halvo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pemra.Halvo"));
    return statePort;
}

} // namespace halvo::testing
