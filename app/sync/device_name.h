#pragma once
// The computer's user-visible name: the pretty host name (systemd-hostnamed over D-Bus, else
// PRETTY_HOSTNAME in /etc/machine-info), else the host name, else "Mac".

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace halvo::sync {

QString chooseDeviceName(const std::optional<QString> &prettyName, const QString &hostName);
// PRETTY_HOSTNAME from the text of a machine-info file (shell-style assignments).
std::optional<QString> prettyNameFromMachineInfo(const QByteArray &text);

// Reads the system; never fails. Main thread.
QCoro::Task<QString> currentDeviceName();

} // namespace halvo::sync
