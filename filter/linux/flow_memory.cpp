#include "filter/linux/flow_memory.h"

#include "filter/filter_log.h"
#include "filter/flow_decision.h"
#include "filter/outbound_data_decision.h"
#include "filter/linux/verdict_engine.h"

namespace halvo::filtersvc {
namespace {

// Judging a remembered flow again is not a decision about a new flow: its lines would repeat
// those of the flow's first judgement and count twice in the status by rule.
class SilentLog final : public filter::FilterLog {
public:
    void write(std::string_view) override {}
};

filter::FlowVerdict newFlowVerdict(const FlowKey &key, const filter::FilterState &state)
{
    filter::FlowInfo flow = flowInfoOf(key);
    // A remembered datagram flow was let through, so its first datagram opened no QUIC
    // connection; that rule does not depend on the configuration.
    if (key.protocol == kProtocolUdp)
        flow.firstDatagram = filter::FirstDatagram::Other;
    SilentLog silent;
    return filter::handleNewFlow(flow, state, silent);
}

bool isNameDropped(std::string_view name, const filter::FilterState &state)
{
    SilentLog silent;
    return filter::judgeServerName(name, state, silent) == filter::DataVerdict::Drop;
}

} // namespace

const FlowMemory::Name *FlowMemory::acquire(std::string_view name)
{
    if (name.empty())
        return nullptr;
    auto it = _names.find(name);
    if (it == _names.end())
        it = _names.emplace(std::string(name), 0).first;
    ++it->second;
    return &*it;
}

void FlowMemory::release(const Name *name)
{
    if (!name)
        return;
    auto it = _names.find(std::string_view(name->first));
    if (it != _names.end() && --it->second == 0)
        _names.erase(it);
}

bool FlowMemory::remember(const FlowKey &key, std::string_view serverName)
{
    if (isFull() && !_flows.contains(key))
        return false;
    auto [it, added] = _flows.try_emplace(key, nullptr);
    const Name *old = added ? nullptr : it->second;
    it->second = acquire(serverName); // before the release: the same name must not vanish between
    release(old);
    return true;
}

bool FlowMemory::forget(const FlowKey &key)
{
    auto it = _flows.find(key);
    if (it == _flows.end())
        return false;
    release(it->second);
    _flows.erase(it);
    return true;
}

std::size_t FlowMemory::forgetUnless(const std::function<bool(const FlowKey &)> &isAlive)
{
    std::size_t forgotten = 0;
    for (auto it = _flows.begin(); it != _flows.end();) {
        if (isAlive(it->first)) {
            ++it;
            continue;
        }
        release(it->second);
        _flows.erase(it++);
        ++forgotten;
    }
    return forgotten;
}

std::vector<FlowKey> FlowMemory::flowsDroppedBy(const filter::FilterState &state) const
{
    // Many flows share a name: judge each name once.
    std::unordered_map<const Name *, bool> nameDropped;
    std::vector<FlowKey> dropped;
    for (const auto &[key, name] : _flows) {
        bool drop = false;
        switch (newFlowVerdict(key, state)) {
        case filter::FlowVerdict::Drop: drop = true; break;
        case filter::FlowVerdict::Allow: break;
        case filter::FlowVerdict::PeekOutbound:
            if (name) {
                auto [it, added] = nameDropped.try_emplace(name, false);
                if (added)
                    it->second = isNameDropped(name->first, state);
                drop = it->second;
            }
            break;
        }
        if (drop)
            dropped.push_back(key);
    }
    return dropped;
}

std::optional<std::string_view> FlowMemory::serverNameOf(const FlowKey &key) const
{
    auto it = _flows.find(key);
    if (it == _flows.end())
        return std::nullopt;
    return it->second ? std::string_view(it->second->first) : std::string_view();
}

} // namespace halvo::filtersvc
