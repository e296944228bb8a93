#pragma once
// Receives the blocking state after every successful fetch (the filter controller). Main thread;
// implementations return at once and do their work on their own.

#include <QStringList>

namespace halvo::sync {

class BlockingSink {
public:
    virtual ~BlockingSink() = default;
    virtual void update(bool active, const QStringList &domains) = 0;
    // Following has stopped (sign-out): blocking goes off, the last domains may stay.
    virtual void switchOff() = 0;
};

} // namespace halvo::sync
