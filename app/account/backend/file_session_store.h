#pragma once
// Session store in one file readable only by the user (mode 0600, directory 0700), for machines
// where no keyring answers. Writes go to a fresh 0600 file that is renamed over the old one, so
// a crash never leaves a half-written or wider-readable session behind.

#include "session_store.h"

#include <QString>

namespace halvo::backend {

class FileSessionStore final : public SessionStore {
public:
    explicit FileSessionStore(QString path);
    const QString &path() const { return _path; }

    // SessionStore
    QCoro::Task<Result<std::optional<QByteArray>>> load() override;
    QCoro::Task<Result<void>> save(QByteArray value) override;
    QCoro::Task<Result<void>> remove() override;

private:
    QString _path;
};

} // namespace halvo::backend
