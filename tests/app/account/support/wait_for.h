#pragma once
// QCoro::waitFor for results that have no default value (Result<T>).

#include <QCoro/QCoroTask>

#include <optional>

namespace halvo::testing {

template <typename T>
T runToEnd(QCoro::Task<T> &&task)
{
    std::optional<T> out;
    auto run = [](QCoro::Task<T> task, std::optional<T> &into) -> QCoro::Task<void> { into.emplace(co_await task); };
    QCoro::waitFor(run(std::move(task), out));
    return std::move(*out);
}

template <typename T>
T runToEnd(QCoro::Task<T> &task)
{
    return runToEnd(std::move(task));
}

} // namespace halvo::testing
