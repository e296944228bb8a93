/*
 * Turns the queue table halvo_local.changes into Qt signals. start opens a dedicated connection,
 * issues LISTEN and watches its socket. Each wake-up drains libpq's notification list, then
 * deletes and emits every queued row in id order. No notification payload is read; a notification
 * only prompts a fetch, so one delivery can answer several NOTIFYs.
 */
#include "change_feed.h"

#include <QLoggingCategory>

#include <libpq-fe.h>

Q_LOGGING_CATEGORY(lcFeed, "halvo.local-backend.changes")

namespace halvo::localbackend {

ChangeFeed::ChangeFeed(QObject *parent) : QObject(parent) {}

// Resetting first removes the notifier while the connection's socket is still open.
ChangeFeed::~ChangeFeed() { _notifier.reset(); }

Result<void> ChangeFeed::start(const QString &socketDir, const QString &user, const QString &database)
{
    if (auto r = _db.open(socketDir, user, database); !r)
        return r;
    if (auto r = _db.exec("LISTEN halvo_local_changes"); !r)
        return fail(r.error().code, r.error().detail);
    // The notifier exists only after LISTEN succeeded, so readNotifications cannot run for a
    // failed start.
    _notifier = std::make_unique<QSocketNotifier>(_db.socketDescriptor(), QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &ChangeFeed::readNotifications);
    deliverPending();   // changes made while no one listened
    return {};
}

void ChangeFeed::readNotifications()
{
    // PQconsumeInput returns 0 when reading the socket fails; disabling the notifier stops a dead
    // socket from firing again, and no further changes are delivered.
    if (PQconsumeInput(_db.raw()) == 0) {
        qCWarning(lcFeed, "lost the notification connection: %s", PQerrorMessage(_db.raw()));
        _notifier->setEnabled(false);
        return;
    }
    // Queries below may buffer further notifications without waking the notifier again.
    while (drainNotifications())
        deliverPending();
}

bool ChangeFeed::drainNotifications()
{
    bool any = false;
    while (PGnotify *n = PQnotifies(_db.raw())) {
        any = true;
        PQfreemem(n);
    }
    return any;
}

void ChangeFeed::deliverPending()
{
    // Deleting and selecting in one statement hands each queued row out once. If the statement
    // fails nothing is deleted, and the rows wait for the next notification.
    auto rows = _db.exec(
        "with taken as (delete from halvo_local.changes returning *)"
        " select schema_name, table_name, type, record::text, old_record::text,"
        "        to_char(commit_timestamp at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
        " from taken order by id");
    if (!rows) {
        qCWarning(lcFeed, "cannot read queued changes: %s", rows.error().detail.c_str());
        return;
    }
    for (int i = 0; i < rows->rowCount(); ++i) {
        Q_EMIT changed(RowChange{rows->text(i, 0), rows->text(i, 1), rows->text(i, 2), rows->value(i, 3),
                                 rows->value(i, 4), rows->text(i, 5)});
    }
}

} // namespace halvo::localbackend
