#pragma once
// Site icons kept on disk per host, so a session's row does not fetch them again each time.
// A host without a usable icon is remembered for a shorter while, so the globe does not cost
// a request per session either. Used from one thread at a time (the icon loader's).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace halvo::ui {

class FaviconCache {
public:
    struct Entry {
        QByteArray bytes; // empty: the host is known to have no usable icon
    };

    explicit FaviconCache(QString directory);

    // The application's cache directory ("…/favicons").
    static QString defaultDirectory();

    // A fresh entry, or nothing when the host was never stored or its entry is stale.
    std::optional<Entry> find(const QString &host, const QDateTime &now) const;
    void storeIcon(const QString &host, const QByteArray &bytes);
    void storeMissing(const QString &host);

    static constexpr std::chrono::hours kIconLifetime{24 * 30};
    static constexpr std::chrono::hours kMissingLifetime{24};

private:
    QString pathFor(const QString &host, const char *suffix) const;
    void write(const QString &path, const QByteArray &bytes);

    QString _directory;
};

} // namespace halvo::ui
