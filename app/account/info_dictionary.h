#pragma once
// The application's information dictionary: the keys generated into the build ("CFBundle…",
// and "SUPABASE_URL" / "SUPABASE_ANON_KEY" / "UPDATE_FEED_URL" / "UPDATE_PUBLIC_KEY" /
// "RELEASE_PAGE_URL" when the build was configured with them), overlaid key by key by the JSON
// object in the file that HALVO_INFO_FILE names.

#include "common/result.h"

#include <QJsonObject>
#include <QString>

namespace halvo::account {

class InfoDictionary {
public:
    explicit InfoDictionary(QJsonObject values) : _values(std::move(values)) {}

    // The build's dictionary with the file of HALVO_INFO_FILE laid over it; fails when that
    // variable names a file that cannot be read or holds no JSON object.
    static Result<InfoDictionary> load();
    static QJsonObject buildTimeValues();

    // The value when it is a string with at least one character, otherwise the fallback.
    QString stringOr(const QString &key, const QString &fallback) const;
    const QJsonObject &values() const { return _values; }

private:
    QJsonObject _values;
};

} // namespace halvo::account
