#pragma once
// The bytes the state server sends: a fixed HTTP/1.1 header block and a compact JSON body.
// Pure functions, no I/O.

#include <QByteArray>
#include <QStringList>

namespace halvo::filtercontrol {

// Compact JSON array of strings: '/' escaped as "\/", other characters as UTF-8. A list with a
// string that is not valid UTF-16 (a lone surrogate) cannot be written and gives "[]".
QByteArray jsonStringArray(const QStringList &strings);

// {"active":<bool>,"domains":<array>}
QByteArray stateBody(bool active, const QStringList &domains);

// Header block with Content-Length in bytes, followed by the body.
QByteArray stateAnswer(const QByteArray &body);

} // namespace halvo::filtercontrol
