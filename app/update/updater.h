#pragma once
// What the rest of the app asks of the updater: a check the user started (it shows its own
// small window), a silent check, and the display version of an update found by the latest
// check that found one. Main thread.

#include <QObject>
#include <QString>

namespace halvo::update {

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableVersionChanged)
public:
    using QObject::QObject;

    // Empty while no update is known.
    virtual QString availableVersion() const = 0;

    Q_INVOKABLE virtual void checkNow() = 0;
    virtual void checkInBackground() = 0;

Q_SIGNALS:
    void availableVersionChanged();
};

} // namespace halvo::update
