// The desktop app end to end, as a new user meets it: the real window and screens over the
// backend stand-in, driven by clicks and typing. First launch: sign-in (a wrong password shows
// the account's sentence, going back keeps the address), then the browser-extension setup,
// which the extension's first contact completes, then the content; the next launch goes
// straight to the content. A browser sign-in that the user gives up on is cancelled from the
// window.
#include "app/shell/gui_app.h"
#include "app/ui/root_view_model.h"

#include "local_backend.h"
#include "private_home.h"

#include <QDesktopServices>
#include <QQuickItem>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace halvo;

namespace {

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// QTest types into widgets only; a window gets its characters one by one (ASCII is enough here).
void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Takes the pages the app opens in "the browser"; nobody signs in there.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class DesktopAppTest : public QObject {
    Q_OBJECT

private:
    QQuickItem *item(const QString &name) { return findItem(_gui->window()->contentItem(), name); }

    // Waits until the item is shown, still and enabled, then clicks its middle.
    [[nodiscard]] bool click(const QString &name)
    {
        QQuickItem *target = nullptr;
        if (!QTest::qWaitFor([&] {
                return (target = item(name)) && target->isEnabled() && target->opacity() == 1.0
                    && target->mapToScene(QPointF(0, 0)) == settledAt(target);
            })) {
            qWarning("no %s to click", qPrintable(name));
            return false;
        }
        const QPointF middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_gui->window(), Qt::LeftButton, {}, middle.toPoint());
        return true;
    }

    // Where the item stands after two looks 100 ms apart (the steps slide in).
    QPointF settledAt(QQuickItem *target)
    {
        const QPointF first = target->mapToScene(QPointF(0, 0));
        QTest::qWait(100);
        return first == target->mapToScene(QPointF(0, 0)) ? first : QPointF(-1, -1);
    }

    // Types into the field once it holds the keyboard focus.
    [[nodiscard]] bool type(const QString &field, const QString &text)
    {
        QQuickItem *target = nullptr;
        if (!QTest::qWaitFor([&] { return (target = item(field)) && hasFocusWithin(target); })) {
            qWarning("%s does not take the keyboard", qPrintable(field));
            return false;
        }
        typeInto(_gui->window(), text);
        return true;
    }

    bool hasFocusWithin(QQuickItem *target)
    {
        for (QQuickItem *focused = _gui->window()->activeFocusItem(); focused; focused = focused->parentItem())
            if (focused == target)
                return true;
        return false;
    }

    QString fieldText(const QString &field)
    {
        QQuickItem *target = item(field);
        return target ? target->property("text").toString() : QString();
    }

    ui::RootViewModel::Screen screen()
    {
        return _gui->window()->property("root").value<ui::RootViewModel *>()->screen();
    }

    std::unique_ptr<testing::LocalBackend> _backend;
    QTemporaryDir _home;
    quint16 _statePort = 0;
    std::unique_ptr<shell::GuiApp> _gui;

private Q_SLOTS:
    void initTestCase()
    {
        _backend = testing::LocalBackend::start();
        QVERIFY(_backend);
        _statePort = testing::usePrivateHome(
            _home, {{"SUPABASE_URL", _backend->url.toString()}, {"SUPABASE_ANON_KEY", _backend->anonKey}});
        QVERIFY(_statePort);
    }

    void browserSignInEndsWithCancel()
    {
        BrowserStandIn browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        const auto restoreBrowser = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        _gui = std::make_unique<shell::GuiApp>();
        QVERIFY(_gui->launch({}).runs);
        QVERIFY(QTest::qWaitForWindowActive(_gui->window()));
        QTRY_COMPARE(screen(), ui::RootViewModel::Screen::SignIn);

        for (int attempt = 1; attempt <= 2; ++attempt) {
            QVERIFY(click("googleButton"));
            QTRY_COMPARE(browser.opened.size(), attempt);
            const QUrl page = browser.opened.last();
            QCOMPARE(page.path(), QStringLiteral("/auth/v1/authorize"));
            QCOMPARE(QUrlQuery(page).queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
            QTRY_VERIFY(item("cancelBrowserButton"));
            QVERIFY(!item("googleButton")->isEnabled()); // one sign-in at a time

            QVERIFY(click("cancelBrowserButton"));
            QTRY_VERIFY(!item("cancelBrowserButton"));
            QTRY_VERIFY(item("googleButton")->isEnabled());
            QVERIFY(!item("errorHint")); // giving up is no failure
            QCOMPARE(screen(), ui::RootViewModel::Screen::SignIn);
        }
        _gui.reset();
    }

    void firstLaunchSignsInSetsUpAndShowsTheContent()
    {
        _gui = std::make_unique<shell::GuiApp>();
        QVERIFY(_gui->launch({}).runs);
        QVERIFY(QTest::qWaitForWindowActive(_gui->window()));
        QCOMPARE(_gui->window()->title(), QStringLiteral("Halvo"));
        QTRY_COMPARE(screen(), ui::RootViewModel::Screen::SignIn);
        QVERIFY(_gui->window()->width() >= 440); // grown to the sign-in's minimum

        QVERIFY(click("emailButton"));
        QVERIFY(type("emailField", _backend->demoEmail));
        QTest::keyClick(_gui->window(), Qt::Key_Return);
        QVERIFY(type("passwordField", QStringLiteral("not the password")));
        QVERIFY(click("signInButton"));
        QQuickItem *hint = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((hint = item("errorHint")), 20000);
        QCOMPARE(hint->property("text").toString(), QStringLiteral("Incorrect email or password."));

        // Back: the sentence goes, the address stays.
        QVERIFY(click("backButton"));
        QTRY_VERIFY(item("emailField"));
        QCOMPARE(fieldText("emailField"), _backend->demoEmail);
        QVERIFY(!item("errorHint"));
        QVERIFY(click("continueButton"));
        QVERIFY(type("passwordField", QString()));
        QTest::keyClick(_gui->window(), Qt::Key_A, Qt::ControlModifier);
        typeInto(_gui->window(), _backend->demoPassword);
        QTest::keyClick(_gui->window(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(screen(), ui::RootViewModel::Screen::BrowserSetup, 20000);
        QTRY_VERIFY(item("browserSetupScreen"));

        // The browser extension's first request to the state server completes the setup.
        QTcpSocket extension;
        extension.connectToHost(QHostAddress::LocalHost, _statePort);
        QVERIFY(extension.waitForConnected(5000));
        extension.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY(extension.bytesAvailable() > 0 || extension.state() != QAbstractSocket::ConnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(screen(), ui::RootViewModel::Screen::Content, 10000);
        QTRY_VERIFY(item("contentScreen"));
        QCOMPARE(QSettings().value(ui::RootViewModel::kSetupDoneKey).toBool(), true);
        _gui.reset();
    }

    void nextLaunchGoesStraightToTheContent()
    {
        _gui = std::make_unique<shell::GuiApp>();
        QVERIFY(_gui->launch({}).runs);
        QVERIFY(QTest::qWaitForWindowExposed(_gui->window()));
        QTRY_COMPARE_WITH_TIMEOUT(screen(), ui::RootViewModel::Screen::Content, 20000);
        QVERIFY(!item("signInScreen"));
        _gui.reset();
    }
};

QTEST_MAIN(DesktopAppTest)
#include "desktop_app_test.moc"
