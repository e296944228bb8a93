#pragma once
// Name lookups through the system resolver. Blocking: call off the main thread.

#include <QStringList>

#include <atomic>
#include <functional>

namespace halvo::filtercontrol {

// Numeric address strings for a host name (IPv4 and IPv6, resolver order, duplicates kept);
// empty when the lookup fails.
QStringList lookupAddresses(const QString &host);

// Called from several threads at once: must be thread-safe.
using AddressLookup = std::function<QStringList(const QString &host)>;

// Addresses of each domain (trimmed, lower-cased, empty ones skipped) and of its "www." form
// unless it already starts with "www.". Duplicates removed, sorted. Up to kMaxParallelLookups
// lookups run at once; returns when all have answered. Once `cancelled` is set, no further
// lookup starts and the result is incomplete.
QStringList resolveAddresses(const QStringList &domains, const AddressLookup &lookup,
                             const std::atomic<bool> *cancelled = nullptr);

} // namespace halvo::filtercontrol
