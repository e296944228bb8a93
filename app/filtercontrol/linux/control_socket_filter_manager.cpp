/*
 * Implements each FilterManager call as a single control-socket request ("load", "save" or
 * "status"). Transport and refusal errors pass through unchanged, and each call checks only the
 * answer fields it reads.
 */
#include "app/filtercontrol/linux/control_socket_filter_manager.h"

#include "app/filtercontrol/linux/configuration_json.h"

namespace halvo::filtercontrol {

QCoro::Task<Result<FilterConfiguration>> ControlSocketFilterManager::load()
{
    // The coroutine's own copy of the client, taken before the first suspension so the request
    // does not use this manager while it waits.
    const ControlSocketClient client = _client;
    auto requesting = client.request(QJsonObject{{"request", "load"}});
    const auto answer = co_await requesting;
    if (!answer)
        co_return Unexpected<Error>{answer.error()};
    // A missing "configuration" key reads as undefined, which gives the default configuration.
    co_return configurationFromJson(answer->value("configuration"));
}

QCoro::Task<Result<void>> ControlSocketFilterManager::save(FilterConfiguration configuration)
{
    const ControlSocketClient client = _client;
    auto requesting = client.request(
        QJsonObject{{"request", "save"}, {"configuration", configurationToJson(configuration)}});
    const auto answer = co_await requesting;
    if (!answer)
        co_return Unexpected<Error>{answer.error()};
    // An accepted save needs nothing more, and any other fields in the answer are ignored.
    co_return Result<void>{};
}

QCoro::Task<Result<bool>> ControlSocketFilterManager::isRunning()
{
    const ControlSocketClient client = _client;
    auto requesting = client.request(QJsonObject{{"request", "status"}});
    const auto answer = co_await requesting;
    if (!answer)
        co_return Unexpected<Error>{answer.error()};
    const QJsonValue running = answer->value("running");
    // A missing or non-bool "running" is a Protocol error rather than false.
    if (!running.isBool())
        co_return fail(ErrorCode::Protocol, "The Halvo filter service sent a status without \"running\".");
    co_return running.toBool();
}

} // namespace halvo::filtercontrol
