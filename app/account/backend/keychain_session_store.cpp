/*
 * Stores the session as binary data in the keyring under one service and key, with one QtKeychain
 * job per call. Each call owns its job and waits for its finished signal before reading the job's
 * error.
 */
#include "keychain_session_store.h"
#include "next_emission.h"

#include <qt6keychain/keychain.h>

namespace halvo::backend {
namespace {

Error keychainError(const QKeychain::Job &job)
{
    // These three errors map to Unavailable, which lets a caller treat the keyring as absent;
    // every other error maps to PermissionDenied.
    const bool noKeyring = job.error() == QKeychain::NoBackendAvailable
        || job.error() == QKeychain::NotImplemented || job.error() == QKeychain::OtherError;
    return Error{noKeyring ? ErrorCode::Unavailable : ErrorCode::PermissionDenied,
                 ("Keyring: " + job.errorString()).toStdString()};
}

// Runs a job to its end. The job is owned here for the whole wait.
QCoro::Task<void> run(QKeychain::Job &job)
{
    // Turning auto-delete off stops the job from deleting itself after finished while the caller's
    // unique_ptr still owns it.
    job.setAutoDelete(false);
    job.start();
    co_await nextEmission(&job, &QKeychain::Job::finished);
}

} // namespace

KeychainSessionStore::KeychainSessionStore(QString service, QString key)
    : _service(std::move(service)), _key(std::move(key))
{
}

QCoro::Task<Result<std::optional<QByteArray>>> KeychainSessionStore::load()
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
    job->setKey(_key);
    co_await run(*job);
    // A missing entry means no stored session, not an error.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::optional<QByteArray>{};
    if (job->error() != QKeychain::NoError)
        co_return Unexpected<Error>{keychainError(*job)};
    co_return std::optional<QByteArray>{job->binaryData()};
}

QCoro::Task<Result<void>> KeychainSessionStore::save(QByteArray value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
    job->setKey(_key);
    job->setBinaryData(value);
    co_await run(*job);
    if (job->error() != QKeychain::NoError)
        co_return Unexpected<Error>{keychainError(*job)};
    co_return Result<void>{};
}

QCoro::Task<Result<void>> KeychainSessionStore::remove()
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(_service);
    job->setKey(_key);
    co_await run(*job);
    // Removing an entry that does not exist counts as success.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        co_return Unexpected<Error>{keychainError(*job)};
    co_return Result<void>{};
}

} // namespace halvo::backend
