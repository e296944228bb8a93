/*
 * Turns one request line into exactly one JSON answer line. handle() parses and checks the
 * request, answers activate for anyone, requires authorization for load, save and status, and
 * answers load and status at once from the store and the host; a valid save is queued instead.
 * runNextSave() takes saves one at a time, writes each to the store, then applies it through the
 * host, and moves on only from the apply callback, so _saving stays true while a save is being
 * stored or applied.
 */
#include "filter/linux/control_handler.h"

#include "filter/linux/filter_configuration.h"

namespace halvo::filtersvc {

using nlohmann::json;

namespace {

// Adds "ok": true to the given fields; the replace handler turns invalid UTF-8 into replacement
// characters instead of letting dump throw.
std::string okAnswer(json fields = json::object())
{
    fields["ok"] = true;
    return fields.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

ControlHandler::ControlHandler(ConfigurationStore &store, AllowedUsers &allowedUsers, FilterHost &host)
    : _store(store), _allowedUsers(allowedUsers), _host(host)
{
}

// The message may carry error detail from the store or the host, so dumping also uses the replace
// handler rather than risk an exception.
std::string ControlHandler::errorAnswer(std::string_view code, std::string_view message)
{
    const json answer = {{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ControlHandler::isAuthorized(const Peer &peer)
{
    // uid 0 never reaches the allowed-users lookup.
    return peer.uid == 0 || _allowedUsers.isAllowed(peer.uid);
}

void ControlHandler::handle(std::string_view line, const Peer &peer, AnswerCallback answer)
{
    // Parsing with exceptions off turns malformed input into a discarded value, answered as
    // malformedRequest.
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return answer(errorAnswer("malformedRequest", "the request must be one JSON object on one line"));
    const auto name = request.find("request");
    if (name == request.end() || !name->is_string())
        return answer(errorAnswer("malformedRequest", "\"request\" must be a string"));
    const std::string verb = name->get<std::string>();

    // activate comes before the authorization check: an unauthorized peer gets ok with
    // needsApproval, not an error.
    if (verb == "activate")
        return answer(okAnswer({{"result", isAuthorized(peer) ? "completed" : "needsApproval"}}));
    // Unknown verbs are reported before authorization, so any peer learns that a verb is unknown.
    if (verb != "load" && verb != "save" && verb != "status")
        return answer(errorAnswer("unknownRequest", "unknown request \"" + verb + "\""));
    if (!isAuthorized(peer)) {
        return answer(errorAnswer("notAuthorized", "not authorized: uid " + std::to_string(peer.uid)
                                                       + " may not control the filter (root must run "
                                                         "halvo-filter allow-user for this user)"));
    }

    if (verb == "load") {
        auto stored = _store.load();
        if (!stored)
            return answer(errorAnswer("internal", stored.error().detail));
        // An empty store answers with configuration null.
        return answer(okAnswer({{"configuration", stored->value_or(json(nullptr))}}));
    }
    if (verb == "status") {
        return answer(okAnswer({{"running", _host.isRunning()},
                                {"configuration", _host.configurationInForce()},
                                {"counters", _host.counters()}}));
    }
    // Only save reaches this point.
    const auto configuration = request.find("configuration");
    if (configuration == request.end())
        return answer(errorAnswer("invalidConfiguration", "save needs a \"configuration\" object"));
    auto valid = validatedConfiguration(*configuration);
    if (!valid)
        return answer(errorAnswer("invalidConfiguration", valid.error().detail));
    // The answer callback moves into the queue and is called only when this save's turn finishes.
    _saves.push_back({std::move(*valid), std::move(answer)});
    // While a save is in progress, its completion callback picks this one up; otherwise it starts
    // now.
    if (!_saving)
        runNextSave();
}

void ControlHandler::runNextSave()
{
    // Clearing _saving here is what lets the next handle() start a save directly.
    if (_saves.empty()) {
        _saving = false;
        return;
    }
    _saving = true;
    PendingSave save = std::move(_saves.front());
    _saves.pop_front();
    // A storage failure answers at once and goes on to the next save; this configuration is never
    // applied.
    if (auto stored = _store.save(save.configuration); !stored) {
        save.answer(errorAnswer("storageFailed", stored.error().detail));
        return runNextSave();
    }
    // The callback owns the answer and continues the queue, so whether the host calls it at once
    // or later, the next save starts only from there.
    _host.apply(save.configuration, [this, answer = std::move(save.answer)](Result<void> applied) {
        answer(applied ? okAnswer()
                       : errorAnswer("startFailed", "the configuration was stored, but " + applied.error().detail));
        runNextSave();
    });
}

} // namespace halvo::filtersvc
