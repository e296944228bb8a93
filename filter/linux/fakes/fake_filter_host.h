#pragma once
// A FilterHost that records what it was asked to apply and finishes each apply when the test
// says so (or at once).

#include "filter/linux/filter_host.h"

#include <vector>

namespace halvo::filtersvc {

class FakeFilterHost final : public FilterHost {
public:
    bool finishAtOnce = true;
    std::optional<Error> applyError;
    std::vector<nlohmann::json> applied;

    // Finishes the oldest apply still open.
    void finishPending()
    {
        auto done = std::move(_pending.front());
        _pending.erase(_pending.begin());
        finish(done);
    }
    std::size_t pendingCount() const { return _pending.size(); }

    // FilterHost
    void apply(const nlohmann::json &configuration, std::function<void(Result<void>)> done) override
    {
        applied.push_back(configuration);
        _inForce = configuration;
        if (finishAtOnce)
            finish(done);
        else
            _pending.push_back(std::move(done));
    }
    bool isRunning() const override { return _inForce.is_object() && _inForce.value("enabled", false); }
    nlohmann::json configurationInForce() const override { return _inForce; }
    nlohmann::json counters() const override { return {{"flowsJudged", 0}}; }

private:
    void finish(const std::function<void(Result<void>)> &done)
    {
        if (applyError)
            done(fail(applyError->code, applyError->detail));
        else
            done({});
    }

    nlohmann::json _inForce;
    std::vector<std::function<void(Result<void>)>> _pending;
};

} // namespace halvo::filtersvc
