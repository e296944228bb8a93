#pragma once
// The pictures the screenshot command renders: each state names one screen, the size of the
// window that shows it, and how to make its models from fixed data. Each screen's file adds
// its own states (addOnboardingStates, addContentStates, …).

#include <QDateTime>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <vector>

class QQmlEngine;
class QQuickView;

namespace halvo::screenshots {

// The instant every picture is taken at, so that times and dates in them never change.
QDateTime fixedNow();

struct Scene {
    QUrl qml;               // a screen, e.g. qrc:/Halvo/Ui/qml/SignInScreen.qml
    QVariantMap properties; // its required properties
    // Runs once the screen is shown and before it settles (type into a field, press a button).
    std::function<void(QQuickView &)> act;
    // Runs before the screen loads (image providers).
    std::function<void(QQmlEngine &)> prepare;
};

struct State {
    QString name; // the file name, without .png
    QSize size;   // the window's size in device-independent pixels
    // Makes the state's models as children of `owner` and returns the scene that shows them.
    std::function<Scene(QObject &owner)> build;
};

class Registry {
public:
    void add(State state) { _states.push_back(std::move(state)); }
    const std::vector<State> &states() const { return _states; }

private:
    std::vector<State> _states;
};

void addOnboardingStates(Registry &registry);
void addContentStates(Registry &registry);
void addUpdateStates(Registry &registry);

} // namespace halvo::screenshots
