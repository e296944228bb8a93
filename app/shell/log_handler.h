#pragma once
// The app's log output: every line goes to stderr as "<level> <category>: <message>" (under
// systemd and desktop sessions stderr ends up in the journal). Install once, first thing in main.
// Categories are "pemra.Halvo.HalvoMac.<category>"; debug lines are off unless QT_LOGGING_RULES
// turns them on.

namespace halvo::shell {

void installLogHandler();

} // namespace halvo::shell
