/*
 * Resolves host names to numeric address strings through the system resolver. For a list of
 * domains it runs those lookups in parallel and merges them into one sorted list without
 * duplicates.
 */
#include "app/filtercontrol/lookup_addresses.h"

#include "common/for_each_index_in_parallel.h"

#include <QSet>

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <vector>

namespace halvo::filtercontrol {

QStringList lookupAddresses(const QString &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps one entry per address; without a socket type, getaddrinfo typically lists
    // each address once for every socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &results) != 0)
        return {};
    QStringList addresses;
    for (const addrinfo *p = results; p; p = p->ai_next) {
        // Large enough for any numeric host string, IPv6 included.
        char buffer[1025];
        // An entry that cannot be formatted is skipped rather than failing the whole lookup.
        if (getnameinfo(p->ai_addr, p->ai_addrlen, buffer, sizeof buffer, nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        addresses.append(QString::fromUtf8(buffer, qsizetype(strnlen(buffer, sizeof buffer))));
    }
    freeaddrinfo(results);
    return addresses;
}

namespace {

// Every name to look up: each listed domain and its "www." form, in list order.
QStringList namesToLookUp(const QStringList &domains)
{
    QStringList names;
    names.reserve(2 * domains.size());
    for (const QString &domain : domains) {
        const QString name = domain.trimmed().toLower();
        if (name.isEmpty())
            continue;
        names.append(name);
        if (!name.startsWith(QLatin1String("www.")))
            names.append(QLatin1String("www.") + name);
    }
    return names;
}

} // namespace

QStringList resolveAddresses(const QStringList &domains, const AddressLookup &lookup,
                             const std::atomic<bool> *cancelled)
{
    const QStringList names = namesToLookUp(domains);
    // One slot per name, so the lookup threads never share a container.
    std::vector<QStringList> answers(size_t(names.size()));
    forEachIndexInParallel(answers.size(), kMaxParallelLookups,
                           [&](size_t i) {
                               // Checked for each index: lookups already running finish, and later
                               // ones are skipped and leave their slot empty.
                               if (!cancelled || !cancelled->load())
                                   answers[i] = lookup(names.at(qsizetype(i)));
                           });
    QSet<QString> addresses;
    for (const QStringList &answer : answers) {
        for (const QString &address : answer)
            addresses.insert(address);
    }
    QStringList list(addresses.cbegin(), addresses.cend());
    list.sort();
    return list;
}

} // namespace halvo::filtercontrol
