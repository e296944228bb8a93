#pragma once
// UpdateInstallPlatform for tests: records each installation with the file's bytes and the
// directory's permissions as they were at that moment, and answers with a preset result.

#include "app/update/update_install_platform.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sys/stat.h>

namespace halvo::update {

class FakeUpdateInstallPlatform final : public UpdateInstallPlatform {
public:
    struct Installation {
        QString path;
        QByteArray bytes;
        unsigned directoryMode; // permission bits, as stat(2) gives them
    };

    bool installedPackage = true;
    Result<void> installResult;
    bool openUrlResult = true;
    QList<Installation> installations;
    QList<QUrl> openedUrls;
    int relaunches = 0;

    // UpdateInstallPlatform
    bool runsFromInstalledPackage() const override { return installedPackage; }
    QCoro::Task<Result<void>> installPackage(QString path) override
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        struct stat directory {};
        ::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &directory);
        installations.append({path, file.readAll(), unsigned(directory.st_mode & 07777)});
        co_return installResult;
    }
    bool openUrl(const QUrl &url) override
    {
        openedUrls.append(url);
        return openUrlResult;
    }
    void relaunch() override { ++relaunches; }
};

} // namespace halvo::update
