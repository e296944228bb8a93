/*
 * Tracks the filter controller for the setup card. follow() recomputes the card's content and kind
 * on every state change, and emits contentChanged only when either differs. The approval part,
 * meaning the busy flag and the message, changes separately through setApproval and
 * approvalChanged. Pressing the button either activates again or, on the approval card, marks the
 * card busy and opens the approval settings. approvalEnded clears busy and, when approval was
 * refused, keeps a message built from the authorization-required error.
 */
#include "app/ui/content/filter_setup_card_model.h"

#include "app/filtercontrol/activation_failure_message.h"

namespace halvo::ui {

using Status = filtercontrol::FilterController::Status;

namespace {

FilterSetupCardModel::Kind kindFor(Status status)
{
    switch (status) {
    case Status::Failed:
        return FilterSetupCardModel::Kind::Failed;
    case Status::NeedsApproval:
        return FilterSetupCardModel::Kind::NeedsApproval;
    case Status::NeedsReboot:
        return FilterSetupCardModel::Kind::NeedsReboot;
    // Every other status gets no card kind, which also makes follow() clear any approval message.
    default:
        return FilterSetupCardModel::Kind::None;
    }
}

} // namespace

FilterSetupCardModel::FilterSetupCardModel(filtercontrol::FilterController &filter, QObject *parent)
    : QObject(parent), _filter(filter)
{
    connect(&_filter, &filtercontrol::FilterController::stateChanged, this,
            &FilterSetupCardModel::follow);
    connect(&_filter, &filtercontrol::FilterController::approvalEnded, this,
            &FilterSetupCardModel::approvalEnded);
    follow();
}

QVariantList FilterSetupCardModel::steps() const
{
    QVariantList steps;
    for (qsizetype i = 0; i < _content.steps.size(); ++i)
        steps.append(QVariantMap{{QStringLiteral("number"), int(i + 1)},
                                 {QStringLiteral("title"), _content.steps.at(i).title},
                                 {QStringLiteral("detail"), _content.steps.at(i).detail}});
    return steps;
}

void FilterSetupCardModel::press()
{
    switch (_content.action) {
    case SetupCardAction::None:
        return;
    case SetupCardAction::Activate:
        _filter.activate();
        return;
    case SetupCardAction::Approve:
        if (_busy)
            return; // one prompt at a time
        // busy is set before the settings open, so a second press while the prompt is up is
        // ignored until approvalEnded clears it.
        setApproval(true, {});
        _filter.openApprovalSettings();
        return;
    }
}

void FilterSetupCardModel::follow()
{
    const SetupCardContent content = setupCardContent(_filter.state());
    const Kind kind = kindFor(_filter.status());
    // A sentence about a refused approval belongs to the approval card it was shown on.
    if (kind != Kind::NeedsApproval)
        setApproval(_busy, {});
    // The approval message above is cleared even when the content is unchanged, since it has its
    // own signal.
    if (content == _content && kind == _kind)
        return;
    _content = content;
    _kind = kind;
    Q_EMIT contentChanged();
}

void FilterSetupCardModel::approvalEnded(bool allowed)
{
    if (allowed) {
        setApproval(false, {});
        return;
    }
    setApproval(false, filtercontrol::activationFailureMessage(
                           {filtercontrol::kSystemExtensionErrorDomain,
                            filtercontrol::kAuthorizationRequired, {}}));
}

void FilterSetupCardModel::setApproval(bool busy, QString message)
{
    if (busy == _busy && message == _approvalMessage)
        return;
    _busy = busy;
    _approvalMessage = std::move(message);
    Q_EMIT approvalChanged();
}

} // namespace halvo::ui
