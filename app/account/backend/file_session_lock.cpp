#include "file_session_lock.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSessionLock, "pemra.Halvo.HalvoMac.session-store")

namespace halvo::backend {
namespace {

// How often a waiting process looks again; a refresh holds the lock for one request.
constexpr std::chrono::milliseconds kPollInterval{25};
// A lock older than this belongs to a hung process (a refresh with all its retries is far
// shorter); one of a process that died is taken over at once.
constexpr std::chrono::minutes kStale{5};

} // namespace

FileSessionLock::FileSessionLock(QString path, std::chrono::milliseconds patience)
    : _path(std::move(path)), _patience(patience)
{
}

QCoro::Task<bool> FileSessionLock::acquire()
{
    if (!_file) {
        QDir().mkpath(QFileInfo(_path).absolutePath());
        _file = std::make_unique<QLockFile>(_path);
        _file->setStaleLockTime(std::chrono::duration_cast<std::chrono::milliseconds>(kStale));
    }
    QPointer self(this);
    const QDeadlineTimer deadline(_patience);
    for (;;) {
        // Held by another task of this process: share its hold.
        if (_depth > 0) {
            ++_depth;
            co_return true;
        }
        if (_file->tryLock(0)) {
            _depth = 1;
            co_return true;
        }
        if (_file->error() != QLockFile::LockFailedError || deadline.hasExpired()) {
            if (!_warned)
                qCWarning(lcSessionLock, "Could not take the session lock %s (%s); going on without it",
                          qUtf8Printable(_path),
                          _file->error() == QLockFile::LockFailedError ? "another Halvo holds it" : "not writable");
            _warned = true;
            co_return false;
        }
        co_await QCoro::sleepFor(kPollInterval);
        if (!self)
            co_return false;
    }
}

void FileSessionLock::release()
{
    if (_depth == 0)
        return;
    if (--_depth == 0)
        _file->unlock();
}

} // namespace halvo::backend
