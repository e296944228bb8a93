#pragma once
// Loads and saves the filter configuration. A save makes the platform start, restart or stop
// the filter as the configuration says. Main thread; the tasks finish on the main thread.
// Errors carry a readable description in `detail`.

#include "app/filtercontrol/filter_configuration.h"
#include "common/result.h"

#include <QCoroTask>

namespace halvo::filtercontrol {

class FilterManager {
public:
    virtual ~FilterManager() = default;
    // Nothing stored yet gives a configuration with every field at its default.
    virtual QCoro::Task<Result<FilterConfiguration>> load() = 0;
    virtual QCoro::Task<Result<void>> save(FilterConfiguration configuration) = 0;
    // Whether the filter runs right now; fails when the platform does not answer (the service
    // is gone).
    virtual QCoro::Task<Result<bool>> isRunning() = 0;
};

} // namespace halvo::filtercontrol
