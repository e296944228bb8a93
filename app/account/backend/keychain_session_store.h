#pragma once
// Session store in the desktop keyring (Secret Service) through QtKeychain.
// An error of kind Unavailable means no keyring answered at all.

#include "session_store.h"

#include <QString>

namespace halvo::backend {

class KeychainSessionStore final : public SessionStore {
public:
    KeychainSessionStore(QString service, QString key);

    // SessionStore
    QCoro::Task<Result<std::optional<QByteArray>>> load() override;
    QCoro::Task<Result<void>> save(QByteArray value) override;
    QCoro::Task<Result<void>> remove() override;

private:
    QString _service;
    QString _key;
};

} // namespace halvo::backend
