#include "app/filtercontrol/lookup_addresses.h"

#include <QSet>

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace halvo::filtercontrol {

QStringList lookupAddresses(const QString &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &results) != 0)
        return {};
    QStringList addresses;
    for (const addrinfo *p = results; p; p = p->ai_next) {
        char buffer[1025];
        if (getnameinfo(p->ai_addr, p->ai_addrlen, buffer, sizeof buffer, nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        addresses.append(QString::fromUtf8(buffer, qsizetype(strnlen(buffer, sizeof buffer))));
    }
    freeaddrinfo(results);
    return addresses;
}

QStringList resolveAddresses(const QStringList &domains, const AddressLookup &lookup)
{
    QSet<QString> addresses;
    for (const QString &domain : domains) {
        const QString name = domain.trimmed().toLower();
        if (name.isEmpty())
            continue;
        for (const QString &address : lookup(name))
            addresses.insert(address);
        if (!name.startsWith(QLatin1String("www."))) {
            for (const QString &address : lookup(QLatin1String("www.") + name))
                addresses.insert(address);
        }
    }
    QStringList list(addresses.cbegin(), addresses.cend());
    list.sort();
    return list;
}

} // namespace halvo::filtercontrol
