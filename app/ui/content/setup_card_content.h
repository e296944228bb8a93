#pragma once
// The filter setup card for each filter state: whether it shows, its words, and what its
// button does. Only failed, needs-approval and needs-restart states show a card.

#include "app/filtercontrol/filter_controller.h"

#include <QList>
#include <QString>

namespace halvo::ui {

struct SetupStep {
    QString title;
    QString detail;
    bool operator==(const SetupStep &) const = default;
};

enum class SetupCardAction { None, Activate, Approve };

struct SetupCardContent {
    bool visible = false;
    QString title;
    QString body; // empty for the approval card, which has steps and a note instead
    QList<SetupStep> steps;
    QString note;
    QString buttonText;
    SetupCardAction action = SetupCardAction::None;

    bool operator==(const SetupCardContent &) const = default;
};

SetupCardContent setupCardContent(const filtercontrol::FilterController::State &state);

} // namespace halvo::ui
