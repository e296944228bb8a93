#pragma once
// Hands the sync engine's blocking state to the filter controller, and logs each change of what
// is blocked (a headless machine has no window to show it).

#include "app/filtercontrol/filter_controller.h"
#include "app/sync/blocking_sink.h"

namespace halvo::shell {

class FilterControllerSink final : public sync::BlockingSink {
public:
    explicit FilterControllerSink(filtercontrol::FilterController &controller) : _controller(controller) {}

    // BlockingSink
    void update(bool active, const QStringList &domains) override;
    void switchOff() override;

private:
    void logChange(bool active, const QStringList &domains);

    filtercontrol::FilterController &_controller;
    bool _loggedActive = false;
    QStringList _loggedDomains;
};

} // namespace halvo::shell
