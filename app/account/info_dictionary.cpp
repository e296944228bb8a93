/*
 * Assembles the information dictionary. buildTimeValues starts from the version strings compiled
 * into the build and adds each configured key only when its build value is non-empty. load then
 * lays the JSON object from the file named by HALVO_INFO_FILE over these values, key by key.
 * stringOr treats non-string and empty values as absent, so callers always get a usable string or
 * their fallback.
 */
#include "info_dictionary.h"

#include "info_build_values.h"

#include <QFile>
#include <QJsonDocument>

namespace halvo::account {

QJsonObject InfoDictionary::buildTimeValues()
{
    QJsonObject values{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral(HALVO_VERSION_SHORT)},
                       {QStringLiteral("CFBundleVersion"), QStringLiteral(HALVO_VERSION_BUILD)}};
    const std::pair<const char *, QString> configured[] = {
        {"SUPABASE_URL", QStringLiteral(HALVO_INFO_SUPABASE_URL)},
        {"SUPABASE_ANON_KEY", QStringLiteral(HALVO_INFO_SUPABASE_ANON_KEY)},
        {"UPDATE_FEED_URL", QStringLiteral(HALVO_INFO_UPDATE_FEED_URL)},
        {"UPDATE_PUBLIC_KEY", QStringLiteral(HALVO_INFO_UPDATE_PUBLIC_KEY)},
        {"RELEASE_PAGE_URL", QStringLiteral(HALVO_INFO_RELEASE_PAGE_URL)},
    };
    // Skipping empty build values leaves the key missing, so stringOr returns its fallback instead
    // of an empty string.
    for (const auto &[key, value] : configured)
        if (!value.isEmpty())
            values.insert(QLatin1String(key), value);
    return values;
}

Result<InfoDictionary> InfoDictionary::load()
{
    QJsonObject values = buildTimeValues();
    const QString path = qEnvironmentVariable("HALVO_INFO_FILE");
    if (path.isEmpty())
        return InfoDictionary(values);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ErrorCode::Io, "Cannot read the information file " + path.toStdString() + ": "
                                       + file.errorString().toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Fails both for unparsable text and for valid JSON whose top level is an array or a scalar.
    if (!doc.isObject())
        return fail(ErrorCode::InvalidInput, "The information file " + path.toStdString()
                                                 + " holds no JSON object: " + error.errorString().toStdString());
    const QJsonObject overrides = doc.object();
    // Each override replaces the whole value for its key, including with an empty or non-string
    // value; stringOr then falls back, so a file can blank out a value from the build.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        values.insert(it.key(), it.value());
    return InfoDictionary(values);
}

QString InfoDictionary::stringOr(const QString &key, const QString &fallback) const
{
    const QJsonValue value = _values.value(key);
    return value.isString() && !value.toString().isEmpty() ? value.toString() : fallback;
}

} // namespace halvo::account
