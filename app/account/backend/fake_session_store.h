#pragma once
// In-memory session store for tests; `failing` makes every call fail like a silent keyring.

#include "session_store.h"

namespace halvo::backend {

class FakeSessionStore final : public SessionStore {
public:
    std::optional<QByteArray> value;
    bool failing = false;
    int writes = 0;

    QCoro::Task<Result<std::optional<QByteArray>>> load() override
    {
        if (failing)
            co_return fail(ErrorCode::Unavailable, "no keyring");
        co_return std::optional<QByteArray>(value); // a copy: QCoro 0.8 moves from any lvalue of another type
    }
    QCoro::Task<Result<void>> save(QByteArray v) override
    {
        if (failing)
            co_return fail(ErrorCode::Unavailable, "no keyring");
        ++writes;
        value = std::move(v);
        co_return Result<void>{};
    }
    QCoro::Task<Result<void>> remove() override
    {
        if (failing)
            co_return fail(ErrorCode::Unavailable, "no keyring");
        ++writes;
        value.reset();
        co_return Result<void>{};
    }
};

} // namespace halvo::backend
