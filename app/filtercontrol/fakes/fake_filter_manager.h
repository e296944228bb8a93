#pragma once
// In-memory filter manager: stores the configuration, records every save, can fail loads,
// saves or status requests, and can hold each call until the test releases it.

#include "app/filtercontrol/filter_manager.h"

#include <coroutine>

#include <functional>
#include <optional>
#include <vector>

namespace halvo::filtercontrol {

class FakeFilterManager final : public FilterManager {
public:
    FilterConfiguration stored;
    std::vector<FilterConfiguration> saves;
    std::optional<Error> loadError;
    std::function<std::optional<Error>(const FilterConfiguration &)> saveError;
    // What a status request answers: the stored enabled flag unless overridden.
    std::optional<Error> statusError;
    std::optional<bool> running;
    int statusRequests = 0;
    bool held = false;

    // Held calls go on, so no coroutine frame is left suspended forever.
    ~FakeFilterManager() override
    {
        held = false;
        release();
    }

    int waiting() const { return int(_waiting.size()); }
    // Lets every held call go on.
    void release();

    QCoro::Task<Result<FilterConfiguration>> load() override;
    QCoro::Task<Result<void>> save(FilterConfiguration configuration) override;
    QCoro::Task<Result<bool>> isRunning() override;

private:
    struct Gate {
        FakeFilterManager &manager;
        bool await_ready() const { return !manager.held; }
        void await_suspend(std::coroutine_handle<> handle) { manager._waiting.push_back(handle); }
        void await_resume() const {}
    };

    std::vector<std::coroutine_handle<>> _waiting;
};

} // namespace halvo::filtercontrol
