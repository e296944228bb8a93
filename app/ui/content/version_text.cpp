/*
 * Builds the version line from two keys of the info dictionary, writing an em dash for any value
 * that is absent or not a string.
 */
#include "app/ui/content/version_text.h"

namespace halvo::ui {
namespace {

QString valueOrDash(const account::InfoDictionary &info, const QString &key)
{
    const QJsonValue value = info.values().value(key);
    return value.isString() ? value.toString() : QStringLiteral("\u2014");
}

} // namespace

QString versionText(const account::InfoDictionary &info)
{
    return valueOrDash(info, QStringLiteral("CFBundleShortVersionString")) + QStringLiteral(" (")
        + valueOrDash(info, QStringLiteral("CFBundleVersion")) + QStringLiteral(")");
}

} // namespace halvo::ui
