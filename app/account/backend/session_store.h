#pragma once
// Where the backend client keeps its session between runs. Owned by BackendClient; main thread.
// load() yields an empty value when nothing is stored; errors mean the store did not answer.
// Implementations never log what they store.

#include "common/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

namespace halvo::backend {

class SessionStore {
public:
    virtual ~SessionStore() = default;
    virtual QCoro::Task<Result<std::optional<QByteArray>>> load() = 0;
    virtual QCoro::Task<Result<void>> save(QByteArray value) = 0;
    virtual QCoro::Task<Result<void>> remove() = 0;
};

} // namespace halvo::backend
