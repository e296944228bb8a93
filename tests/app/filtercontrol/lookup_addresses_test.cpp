/*
 * Checks that resolveAddresses turns a list of domain entries into the sorted, de-duplicated
 * addresses of those names while running several lookups at once. Each data row pairs input
 * entries with the expected address list. The lookup callback reads a fixed answer table inside
 * ConcurrencyProbe::measure, which counts calls and records the highest overlap. After comparing
 * the results, the test requires that the overlap never exceeded kMaxParallelLookups and, when
 * more than one lookup ran, that it exceeded one.
 */
#include "app/filtercontrol/lookup_addresses.h"
#include "common/for_each_index_in_parallel.h"
#include "tests/common/concurrency_probe.h"

#include <QHash>
#include <QTest>

using namespace halvo::filtercontrol;

namespace {

// Builds 30 entries with %1 set to 0 through 29, then sorts them as text so the list follows the
// order of the results, e.g. "n10.example" before "n2.example".
QStringList many(const char *pattern)
{
    QStringList list;
    for (int i = 0; i < 30; ++i)
        list.append(QString::fromLatin1(pattern).arg(i));
    list.sort();
    return list;
}

// The name server's answers; a lookup of any other name fails.
QHash<QString, QStringList> answers()
{
    QHash<QString, QStringList> table{
        {"a.example", {"192.0.2.1", "2001:db8::1"}},
        {"www.a.example", {"192.0.2.1", "192.0.2.2"}},
        {"www.b.example", {"198.51.100.7"}},
        {"www.www.b.example", {"198.51.100.99"}},
        {"www.c.example", {"203.0.113.3"}},
    };
    for (int i = 0; i < 30; ++i)
        table.insert(QStringLiteral("n%1.example").arg(i), {QStringLiteral("198.18.0.%1").arg(i)});
    return table;
}

} // namespace

class LookupAddressesTest : public QObject {
    Q_OBJECT
private slots:
    void resolvesInParallelToTheSameAddresses_data();
    void resolvesInParallelToTheSameAddresses();
};

void LookupAddressesTest::resolvesInParallelToTheSameAddresses_data()
{
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("empty list") << QStringList{} << QStringList{};
    QTest::newRow("empty entries") << QStringList{"", "  ", "\n"} << QStringList{};
    QTest::newRow("duplicates") << QStringList{"a.example", " A.Example\n", "a.example"}
                                << QStringList{"192.0.2.1", "192.0.2.2", "2001:db8::1"};
    // A "www." entry is looked up as it stands, without another "www.".
    QTest::newRow("www entries") << QStringList{"www.a.example", "WWW.b.example"}
                                 << QStringList{"192.0.2.1", "192.0.2.2", "198.51.100.7"};
    QTest::newRow("failed lookups") << QStringList{"nowhere.example", "c.example", "b.example"}
                                    << QStringList{"198.51.100.7", "203.0.113.3"};
    QTest::newRow("more names than lookups at once") << many("n%1.example") << many("198.18.0.%1");
}

void LookupAddressesTest::resolvesInParallelToTheSameAddresses()
{
    QFETCH(QStringList, domains);
    QFETCH(QStringList, addresses);
    const QHash<QString, QStringList> table = answers();
    halvo::testing::ConcurrencyProbe probe;

    const QStringList resolved = resolveAddresses(domains, [&](const QString &host) {
        return probe.measure([&] { return table.value(host); });
    });

    QCOMPARE(resolved, addresses);
    // Each lookup is held a while, so lookups that may run together do overlap.
    const QString peak = QStringLiteral("peak %1 of %2 lookups").arg(probe.peak()).arg(probe.calls());
    QVERIFY2(probe.peak() <= int(halvo::kMaxParallelLookups), qPrintable(peak));
    if (probe.calls() > 1)
        QVERIFY2(probe.peak() > 1, qPrintable(peak));
}

QTEST_GUILESS_MAIN(LookupAddressesTest)
#include "lookup_addresses_test.moc"
