#pragma once
// The text form of a user identifier in query filters, rows and channel names: 36 characters,
// upper-case hexadecimal, 8-4-4-4-12.

#include <QString>
#include <QUuid>

namespace halvo::backend {

inline QString userIdText(const QUuid &userId)
{
    return userId.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace halvo::backend
