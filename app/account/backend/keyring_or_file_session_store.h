#pragma once
// The product's session store: the keyring, and a 0600 file where no keyring answers (one
// warning in the log, then the file for the rest of the process). A session that an earlier
// keyring-less run left in the file moves into the keyring once the keyring answers.

#include "file_session_store.h"
#include "keychain_session_store.h"

#include <memory>

namespace halvo::backend {

class KeyringOrFileSessionStore final : public SessionStore {
public:
    KeyringOrFileSessionStore(std::unique_ptr<SessionStore> keyring, std::unique_ptr<FileSessionStore> file);

    // SessionStore
    QCoro::Task<Result<std::optional<QByteArray>>> load() override;
    QCoro::Task<Result<void>> save(QByteArray value) override;
    QCoro::Task<Result<void>> remove() override;

private:
    void fallBackToFile(const Error &why);

    std::unique_ptr<SessionStore> _keyring;
    std::unique_ptr<FileSessionStore> _file;
    bool _useFile = false;
};

} // namespace halvo::backend
