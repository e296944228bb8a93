#pragma once
// Receives every blocking state the filter controller is given (the state server does).
// Called on the main thread; implementations must be cheap and must not block.

#include <QStringList>

namespace halvo::filtercontrol {

class BlockingStateSink {
public:
    virtual ~BlockingStateSink() = default;
    virtual void update(bool active, const QStringList &domains) = 0;
};

} // namespace halvo::filtercontrol
