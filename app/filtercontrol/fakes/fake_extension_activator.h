#pragma once
// Activation requests that wait until the test answers them, one by one, by number.

#include "app/filtercontrol/extension_activator.h"

#include <coroutine>
#include <map>

namespace halvo::filtercontrol {

class FakeExtensionActivator final : public ExtensionActivator {
public:
    int requests = 0;

    // Unanswered requests end as cancelled, so no coroutine frame is left suspended forever.
    ~FakeExtensionActivator() override;

    void answer(int request, const ActivationAnswer &answer);
    QCoro::Task<ActivationAnswer> requestActivation() override;

private:
    struct Pending {
        FakeExtensionActivator &activator;
        int request;
        bool await_ready() const { return activator._answers.count(request) > 0; }
        void await_suspend(std::coroutine_handle<> handle) { activator._waiting[request] = handle; }
        ActivationAnswer await_resume() const { return activator._answers.at(request); }
    };

    std::map<int, std::coroutine_handle<>> _waiting;
    std::map<int, ActivationAnswer> _answers;
};

} // namespace halvo::filtercontrol
