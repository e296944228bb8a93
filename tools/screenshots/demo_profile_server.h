#pragma once
// A loopback stand-in for the two profile requests of the backend, so the pictures show a
// loaded profile: the photo from storage and the one "user_profiles" row. Anything else: 404.

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

namespace halvo::screenshots {

class DemoProfileServer final : public QObject {
public:
    DemoProfileServer(QByteArray photo, QByteArray profileRows, QObject *parent = nullptr);
    QUrl url() const;

private:
    void answer(class QTcpSocket *socket);

    QTcpServer _server;
    QByteArray _photo;
    QByteArray _profileRows;
};

} // namespace halvo::screenshots
