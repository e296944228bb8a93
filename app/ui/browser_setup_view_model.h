#pragma once
// The browser-extension setup screen: invites the user to the store page, then waits until the
// extension shows up by itself (the state server's last contact is recent) or, after a while,
// offers to skip. Checks for the extension only while the screen is shown. Main thread.

#include "app/filtercontrol/url_opener.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace halvo::ui {

class BrowserSetupViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)
    Q_PROPERTY(bool showEscape READ showEscape NOTIFY showEscapeChanged)
public:
    struct Options {
        QUrl storePage;
        // The time of the last request any client made to the state server.
        std::function<std::optional<QDateTime>()> lastContact;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        std::chrono::milliseconds freshness{12'000};
        std::chrono::milliseconds pollInterval{1'500};
        std::chrono::milliseconds escapeDelay{40'000};
    };

    BrowserSetupViewModel(filtercontrol::UrlOpener &opener, Options options, QObject *parent = nullptr);

    bool waiting() const { return _waiting; }
    bool showEscape() const { return _showEscape; }

    // The screen appeared: starts inviting again and looks for the extension at once, then
    // every poll interval.
    Q_INVOKABLE void appear();
    // The screen left the window: nothing runs any more.
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void getExtension();
    Q_INVOKABLE void openStorePageAgain();
    Q_INVOKABLE void skip();

    // One look at the last contact; completes when it is recent enough (a future one counts).
    void checkForExtension();

Q_SIGNALS:
    void waitingChanged();
    void showEscapeChanged();
    // The setup is done (extension seen, or skipped); at most once per appearance.
    void completed();

private:
    void complete();
    void setWaiting(bool waiting);
    void setShowEscape(bool show);

    filtercontrol::UrlOpener &_opener;
    Options _options;
    QTimer _poll;
    QTimer _escape;
    bool _waiting = false;
    bool _showEscape = false;
    bool _shown = false;
};

} // namespace halvo::ui
