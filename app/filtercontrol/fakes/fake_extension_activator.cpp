/*
 * Requests are numbered from 1. Answering stores the result and resumes the request waiting under
 * that number. An answer given before its request awaits is kept, so the request returns at once.
 */
#include "app/filtercontrol/fakes/fake_extension_activator.h"

namespace halvo::filtercontrol {

FakeExtensionActivator::~FakeExtensionActivator()
{
    // answer() erases the entry it resumes, so each pass shrinks the map and the loop ends.
    while (!_waiting.empty())
        answer(_waiting.begin()->first,
               ActivationAnswer::failed({kSystemExtensionErrorDomain, kRequestCanceled, {}}));
}

void FakeExtensionActivator::answer(int request, const ActivationAnswer &answer)
{
    _answers[request] = answer;
    const auto waiting = _waiting.find(request);
    if (waiting == _waiting.end())
        return;
    const auto handle = waiting->second;
    _waiting.erase(waiting);
    handle.resume();
}

QCoro::Task<ActivationAnswer> FakeExtensionActivator::requestActivation()
{
    const int mine = ++requests;
    co_return co_await Pending{*this, mine};
}

} // namespace halvo::filtercontrol
