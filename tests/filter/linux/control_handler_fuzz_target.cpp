// libFuzzer target over the control handler: one request line from a local user, answered for
// root and for a user who is not allowed, with in-memory fakes behind the handler. Every line
// gets exactly one answer, a JSON object saying whether it went well, and a user who is not
// allowed never stores or applies anything.

#include "filter/linux/control_handler.h"
#include "filter/linux/fakes/fake_allowed_users.h"
#include "filter/linux/fakes/fake_configuration_store.h"
#include "filter/linux/fakes/fake_filter_host.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace halvo::filtersvc;
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    for (uid_t uid : {uid_t(0), uid_t(1001)}) {
        FakeConfigurationStore store;
        FakeAllowedUsers users;
        FakeFilterHost host;
        ControlHandler handler(store, users, host);
        int answers = 0;
        handler.handle(line, {uid, 1}, [&answers](std::string answer) {
            ++answers;
            const auto parsed = nlohmann::json::parse(answer, nullptr, false);
            if (!parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean())
                std::abort();
        });
        if (answers != 1 || (uid != 0 && (store.saves != 0 || !host.applied.empty())))
            std::abort();
    }
    return 0;
}
