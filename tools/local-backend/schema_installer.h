#pragma once
// Brings the database to the shape a hosted project has: the stand-in's bootstrap, then
// every migration of supabase/migrations not applied yet (in name order, each in its own
// transaction), then the realtime hooks. The SQL is compiled into the program.

#include "common/result.h"

namespace halvo::localbackend {

class DbConnection;

[[nodiscard]] Result<void> installSchema(DbConnection &db);

} // namespace halvo::localbackend
