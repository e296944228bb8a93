#pragma once
// Which redirect_to targets the browser sign-in may send a code to. Only listed targets are
// accepted: sending codes to any URL a link names would be an open redirect.
// An entry matches a URL with the same scheme and host, the same port when the entry names
// one, and a path that starts with the entry's path.

#include <QStringList>
#include <QUrl>

namespace halvo::localbackend {

class RedirectPolicy {
public:
    static QStringList defaultAllowList();
    explicit RedirectPolicy(const QStringList &allowList = defaultAllowList());

    bool allows(const QString &redirectTo) const;
    const QList<QUrl> &entries() const { return _entries; }

private:
    QList<QUrl> _entries;
};

} // namespace halvo::localbackend
