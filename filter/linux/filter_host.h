#pragma once
// The provider's life cycle as the control handler drives it: a saved configuration stops,
// starts or restarts the provider and its rules. Owned by the service; called on the loop
// thread; `done` is called on the loop thread too, possibly later (a start resolves names).

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace halvo::filtersvc {

class FilterHost {
public:
    virtual ~FilterHost() = default;
    // One apply at a time: the caller waits for `done` before the next.
    virtual void apply(const nlohmann::json &configuration, std::function<void(Result<void>)> done) = 0;
    virtual bool isRunning() const = 0;
    // The configuration the provider was last started or stopped with (null before any).
    virtual nlohmann::json configurationInForce() const = 0;
    virtual nlohmann::json counters() const = 0;
};

} // namespace halvo::filtersvc
