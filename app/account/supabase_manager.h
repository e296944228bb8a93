#pragma once
// The one backend client of the process. `shared()` builds it on first use from the information
// dictionary (built-in values where a key is absent, empty or no string) with the keyring
// session store and the desktop browser; a base URL that does not parse ends the process with
// "Invalid Supabase URL". Main thread; never destroyed.

#include "info_dictionary.h"

#include "app/account/backend/backend_client.h"

#include <memory>
#include <optional>

namespace halvo::account {

struct BackendEndpoint {
    QString urlText;
    QString apiKey;
};

// The base URL text and key: the dictionary's values, or the built-in ones.
BackendEndpoint backendEndpoint(const InfoDictionary &info);
BackendEndpoint builtInEndpoint();
// An http(s) URL with a host, or nothing.
std::optional<QUrl> parseBackendUrl(const QString &text);

class SupabaseManager {
public:
    static SupabaseManager &shared();
    explicit SupabaseManager(std::unique_ptr<backend::BackendClient> client) : _client(std::move(client)) {}

    backend::BackendClient &client() { return *_client; }

private:
    std::unique_ptr<backend::BackendClient> _client;
};

} // namespace halvo::account
