#pragma once
// One request to halvo-filter's control socket: a JSON line out, a JSON line back, each on a
// connection of its own. Main thread. Failures carry a readable description; a refusal by the
// service keeps its meaning in the error code (notAuthorized → PermissionDenied).

#include "common/result.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>

namespace halvo::filtercontrol {

class ControlSocketClient {
public:
    explicit ControlSocketClient(QString socketPath,
                                 std::chrono::milliseconds answerTimeout = std::chrono::minutes(2));

    // HALVO_FILTER_SOCKET when set, else /run/halvo-filter/control.sock.
    static QString defaultSocketPath();

    // The answer object of a request the service accepted ("ok": true).
    QCoro::Task<Result<QJsonObject>> request(QJsonObject request) const;

private:
    QString _socketPath;
    std::chrono::milliseconds _answerTimeout;
};

} // namespace halvo::filtercontrol
