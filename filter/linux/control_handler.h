#pragma once
// Answers the control socket's requests (load, save, activate, status; see
// control-protocol.md): authorisation by peer uid, validation, durable storage, then the
// provider's life cycle. Saves run one at a time in arrival order; a request that fails changes
// nothing stored. Loop thread only.

#include "filter/linux/allowed_users.h"
#include "filter/linux/configuration_store.h"
#include "filter/linux/filter_host.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace halvo::filtersvc {

struct Peer {
    uid_t uid = 0;
    pid_t pid = 0;
};

// One answer line without its '\n'.
using AnswerCallback = std::function<void(std::string)>;

class ControlHandler {
public:
    ControlHandler(ConfigurationStore &store, AllowedUsers &allowedUsers, FilterHost &host);

    // Calls `answer` exactly once, at once or (save) when the provider has been applied.
    void handle(std::string_view line, const Peer &peer, AnswerCallback answer);

    static std::string errorAnswer(std::string_view code, std::string_view message);

    // Root, or a user root allowed (read afresh: a grant counts at once).
    bool isAuthorized(const Peer &peer);

private:
    struct PendingSave {
        nlohmann::json configuration;
        AnswerCallback answer;
    };

    void runNextSave();

    ConfigurationStore &_store;
    AllowedUsers &_allowedUsers;
    FilterHost &_host;
    std::deque<PendingSave> _saves;
    bool _saving = false;
};

} // namespace halvo::filtersvc
