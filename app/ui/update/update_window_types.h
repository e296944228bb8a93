#pragma once
// Makes the updater's window model known to QML by name, with its status values.

#include "app/update/update_window_model.h"

#include <QtQml/qqml.h>

namespace halvo::ui {

struct UpdateWindowModelForeign {
    Q_GADGET
    QML_FOREIGN(halvo::update::UpdateWindowModel)
    QML_NAMED_ELEMENT(UpdateWindowModel)
    QML_UNCREATABLE("The updater owns the update window's model.")
};

} // namespace halvo::ui
