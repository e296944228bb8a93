/*
 * Stores one BlockingState in the lastBlockingState settings group, together with the user id it
 * belongs to. load returns it only for that same non-null user. save writes only when the state
 * differs from what load gives back, and clear removes the group.
 */
#include "app/sync/last_blocking_state.h"

namespace halvo::sync {
namespace {

const QString kGroup = QStringLiteral("lastBlockingState");
const QString kUser = QStringLiteral("user");
const QString kBlocking = QStringLiteral("isBlocking");
const QString kCount = QStringLiteral("activeCount");
const QString kSince = QStringLiteral("activeSince");
const QString kFocus = QStringLiteral("focusName");
const QString kDomains = QStringLiteral("blockedDomains");

} // namespace

std::optional<BlockingState> LastBlockingState::load(const QUuid &userId) const
{
    _settings.beginGroup(kGroup);
    std::optional<BlockingState> state;
    // Stored text that does not parse gives a null QUuid, and the isNull check keeps it from
    // matching a null userId.
    if (QUuid(_settings.value(kUser).toString()) == userId && !userId.isNull()) {
        state.emplace();
        state->isBlocking = _settings.value(kBlocking).toBool();
        state->activeCount = _settings.value(kCount).toInt();
        // activeSince stays empty when the stored text is missing or not an ISO date with
        // milliseconds.
        if (const QDateTime since = QDateTime::fromString(_settings.value(kSince).toString(), Qt::ISODateWithMs);
            since.isValid())
            state->activeSince = since;
        // contains keeps an absent focus name apart from a stored empty one.
        if (_settings.contains(kFocus))
            state->focusName = _settings.value(kFocus).toString();
        state->blockedDomains = _settings.value(kDomains).toStringList();
    }
    _settings.endGroup();
    return state;
}

void LastBlockingState::save(const QUuid &userId, const BlockingState &state)
{
    // Every poll ends here; the file is written only when something changed.
    if (load(userId) == state)
        return;
    // The group is removed first so that an absent activeSince or focusName does not keep the
    // value from the previous save.
    clear();
    _settings.beginGroup(kGroup);
    _settings.setValue(kUser, userId.toString(QUuid::WithoutBraces));
    _settings.setValue(kBlocking, state.isBlocking);
    _settings.setValue(kCount, state.activeCount);
    if (state.activeSince)
        _settings.setValue(kSince, state.activeSince->toUTC().toString(Qt::ISODateWithMs));
    if (state.focusName)
        _settings.setValue(kFocus, *state.focusName);
    _settings.setValue(kDomains, state.blockedDomains);
    _settings.endGroup();
    _settings.sync();
}

void LastBlockingState::clear()
{
    _settings.remove(kGroup);
    _settings.sync();
}

} // namespace halvo::sync
