#pragma once
// Which screen the window shows: sign-in while nobody is signed in, the browser-extension
// setup until it was completed once, then the main content. Main thread.

#include "app/ui/sign_in_service.h"

#include <QObject>
#include <QSettings>
#include <QtQml/qqmlregistration.h>

namespace halvo::ui {

class RootViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
public:
    enum class Screen { SignIn, BrowserSetup, Content };
    Q_ENUM(Screen)

    static inline const QString kSetupDoneKey = QStringLiteral("browserExtensionSetupDone");

    RootViewModel(SignInService &account, QSettings &settings, QObject *parent = nullptr);

    Screen screen() const { return _screen; }

    // The setup screen's completion: remembered for good, so a signed-in user sees the content.
    Q_INVOKABLE void completeBrowserSetup();

Q_SIGNALS:
    void screenChanged();

private:
    void evaluate();

    SignInService &_account;
    QSettings &_settings;
    bool _extensionSetupDone = false;
    Screen _screen = Screen::SignIn;
};

} // namespace halvo::ui
