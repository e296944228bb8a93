#include "app/ui/content/blank_text.h"

namespace halvo::ui {

bool isBlank(QChar c)
{
    // Every space separator (no-break, em, ideographic …) plus the tab; line breaks stay.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedOfBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isAllBlank(const QString &text)
{
    return trimmedOfBlanks(text).isEmpty();
}

} // namespace halvo::ui
