#pragma once
// Captures every log line of the process (and still prints it), so tests can assert what was
// logged and, above all, what never was.

#include <QStringList>

namespace halvo::testing {

void startLogCapture();
QStringList capturedLogs();
// Fails the current test when any captured line contains one of the secrets.
void verifyNoSecretsLogged(const QStringList &secrets);

} // namespace halvo::testing
