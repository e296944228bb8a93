#pragma once
// The session lock as a lock file beside the session store (QLockFile): taken by one process
// at a time; one left by a process that died is taken over.

#include "session_lock.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace halvo::backend {

class FileSessionLock final : public QObject, public SessionLock {
    Q_OBJECT
public:
    // Patience: how long acquire() waits for another process before it gives up.
    explicit FileSessionLock(QString path, std::chrono::milliseconds patience = std::chrono::seconds(60));

    const QString &path() const { return _path; }

    // SessionLock
    QCoro::Task<bool> acquire() override;
    void release() override;

private:
    QString _path;
    std::chrono::milliseconds _patience;
    std::unique_ptr<QLockFile> _file;
    int _depth = 0;
    bool _warned = false;
};

} // namespace halvo::backend
