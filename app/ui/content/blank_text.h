#pragma once
// "Blank" as the screens use it: spaces, tabs and other white space that is not a line break.
// A name of three spaces is blank; one holding a line break is not.

#include <QString>

namespace halvo::ui {

bool isBlank(QChar c);
QString trimmedOfBlanks(const QString &text);
bool isAllBlank(const QString &text);

} // namespace halvo::ui
