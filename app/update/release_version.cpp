/*
 * Orders version strings the way dpkg does and checks that feed versions use only dpkg's
 * characters. Comparison alternates between a run of non-digits, compared character by character
 * through weight, and a run of digits, compared as a number; compareReleases applies it to the
 * display version and then to the build number.
 */
#include "app/update/release_version.h"

#include <QRegularExpression>

namespace halvo::update {
namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// The end of the text and a digit weigh 0, so that "1.0" and "1.0." differ only by the dot.
int weight(const QString &text, qsizetype at)
{
    if (at >= text.size() || isDigit(text[at]))
        return 0;
    const QChar c = text[at];
    if (isLetter(c))
        return c.unicode();
    if (c == QLatin1Char('~'))
        return -1;
    // Letters keep their code (65 to 122) and every other character is raised by 256, so any
    // letter sorts before any punctuation, while "~" at -1 sorts below even the end of the text.
    return c.unicode() + 256;
}

} // namespace

std::strong_ordering compareVersionText(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() || j < b.size()) {
        // Both indices advance together; "1.0~rc1" against "1.0" stops at "~" (-1) against the end
        // (0), so it is less.
        while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
            const int left = weight(a, i);
            const int right = weight(b, j);
            if (left != right)
                return left <=> right;
            ++i;
            ++j;
        }
        // Skipping leading zeros makes "007" and "7" equal.
        while (i < a.size() && a[i] == QLatin1Char('0'))
            ++i;
        while (j < b.size() && b[j] == QLatin1Char('0'))
            ++j;
        // Equal-length digit runs decide by their first differing digit; a longer run is larger.
        std::strong_ordering firstDifference = std::strong_ordering::equal;
        while (i < a.size() && j < b.size() && isDigit(a[i]) && isDigit(b[j])) {
            if (firstDifference == 0)
                firstDifference = a[i].unicode() <=> b[j].unicode();
            ++i;
            ++j;
        }
        // Example: for "10" against "9", '1' < '9' is recorded as the first difference, but "10"
        // still has a digit where "9" has ended, so "10" is greater.
        if (i < a.size() && isDigit(a[i]))
            return std::strong_ordering::greater;
        if (j < b.size() && isDigit(b[j]))
            return std::strong_ordering::less;
        if (firstDifference != 0)
            return firstDifference;
    }
    return std::strong_ordering::equal;
}

std::strong_ordering compareReleases(const ReleaseVersion &a, const ReleaseVersion &b)
{
    if (const auto display = compareVersionText(a.display, b.display); display != 0)
        return display;
    return compareVersionText(a.build, b.build);
}

bool isValidDisplayVersion(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9][A-Za-z0-9.+~]*$"));
    return pattern.match(text).hasMatch();
}

bool isValidBuildNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9.+~]+$"));
    return pattern.match(text).hasMatch();
}

} // namespace halvo::update
