#pragma once
// The last blocking state the backend gave for the signed-in user, kept across restarts: a
// start without the backend blocks as the backend last said. One user at a time; main thread.

#include "app/sync/blocking_state.h"

#include <QSettings>
#include <QUuid>

#include <optional>

namespace halvo::sync {

class LastBlockingState {
public:
    explicit LastBlockingState(QSettings &settings) : _settings(settings) {}

    // Nothing for another user than the one saved last.
    std::optional<BlockingState> load(const QUuid &userId) const;
    void save(const QUuid &userId, const BlockingState &state);
    void clear();

private:
    QSettings &_settings;
};

} // namespace halvo::sync
