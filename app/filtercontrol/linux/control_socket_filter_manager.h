#pragma once
// FilterManager over halvo-filter's control socket: "load", "save" and "status" requests.

#include "app/filtercontrol/filter_manager.h"
#include "app/filtercontrol/linux/control_socket_client.h"

namespace halvo::filtercontrol {

class ControlSocketFilterManager final : public FilterManager {
public:
    explicit ControlSocketFilterManager(ControlSocketClient client) : _client(std::move(client)) {}

    // FilterManager
    QCoro::Task<Result<FilterConfiguration>> load() override;
    QCoro::Task<Result<void>> save(FilterConfiguration configuration) override;
    QCoro::Task<Result<bool>> isRunning() override;

private:
    ControlSocketClient _client;
};

} // namespace halvo::filtercontrol
