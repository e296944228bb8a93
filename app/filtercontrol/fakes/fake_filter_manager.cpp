/*
 * Every call first passes a gate that suspends it while held is set, and release() resumes the
 * waiting calls in the order they arrived. Past the gate, each call reads or updates the public
 * fields.
 */
#include "app/filtercontrol/fakes/fake_filter_manager.h"

#include <utility>

namespace halvo::filtercontrol {

void FakeFilterManager::release()
{
    // std::exchange empties the list before anything resumes, so a resumed call that meets the
    // gate again queues in the fresh list, not in the one being iterated.
    for (auto handle : std::exchange(_waiting, {}))
        handle.resume();
}

QCoro::Task<Result<FilterConfiguration>> FakeFilterManager::load()
{
    co_await Gate{*this};
    if (loadError)
        co_return Unexpected<Error>{*loadError};
    co_return stored;
}

QCoro::Task<Result<void>> FakeFilterManager::save(FilterConfiguration configuration)
{
    co_await Gate{*this};
    // The save is recorded before the failure check, so failed saves are counted too; stored
    // changes only on success.
    saves.push_back(configuration);
    if (saveError) {
        if (auto error = saveError(configuration))
            co_return Unexpected<Error>{*error};
    }
    stored = std::move(configuration);
    co_return Result<void>{};
}

QCoro::Task<Result<bool>> FakeFilterManager::isRunning()
{
    // Counted before the gate, so a held request already shows in the count.
    ++statusRequests;
    co_await Gate{*this};
    if (statusError)
        co_return Unexpected<Error>{*statusError};
    co_return running.value_or(stored.enabled);
}

} // namespace halvo::filtercontrol
