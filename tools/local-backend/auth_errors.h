#pragma once
// Error answers of the auth service in the shape the caller asked for: with the header
// X-Supabase-Api-Version 2024-01-01 {code, message} (the header echoed), otherwise the
// legacy {code: status, error_code, msg} with x-sb-error-code.

#include "http_message.h"

namespace halvo::localbackend {

HttpResponse authError(const HttpRequest &request, int status, const QString &code, const QString &message);

} // namespace halvo::localbackend
