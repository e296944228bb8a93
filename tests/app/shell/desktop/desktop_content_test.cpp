// The main window following the phone, end to end: the desktop app on an X server with a real
// session bus, signed in to the backend stand-in, while the phone simulator starts and ends a
// focus session. The disc turns to "Blocking" (the delay is printed), the timer runs, the sites
// and the focus name show; ending returns to "Inactive" with the week's time. The profile page
// shows the demo user and signs out, after which the phone no longer reaches the app; the info
// page shows the version from the Info file. A browser extension that already polls completes
// the setup of a later start at once. Run inside with_desktop.sh.
#include "app/shell/gui_app.h"
#include "app/ui/root_view_model.h"

#include "local_backend.h"
#include "private_home.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace halvo;

namespace {

const QStringList kDomains = {QStringLiteral("news.halvo.test"), QStringLiteral("video.example.test"),
                              QStringLiteral("www.social.sample.test")};

} // namespace

class DesktopContentTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::LocalBackend> _backend;
    QTemporaryDir _home;
    std::unique_ptr<shell::GuiApp> _gui;

    // The shown item of that name (the header and the profile page each have an avatar).
    QQuickItem *item(const QString &name)
    {
        for (QQuickItem *found : _gui->window()->findChildren<QQuickItem *>(name))
            if (found->isVisible())
                return found;
        return nullptr;
    }

    QString text(const QString &name)
    {
        QQuickItem *target = item(name);
        return target ? target->property("text").toString() : QString();
    }

    bool discBlocked()
    {
        QQuickItem *disc = item(QStringLiteral("statusDisc"));
        return disc && disc->property("blocked").toBool();
    }

    // Clicks the middle of the item once it is shown, enabled and no longer moving.
    [[nodiscard]] bool click(const QString &name)
    {
        QQuickItem *target = nullptr;
        QPointF last(-1, -1);
        const bool ready = QTest::qWaitFor([&] {
            target = item(name);
            if (!target || !target->isEnabled() || target->opacity() != 1.0)
                return false;
            const QPointF at = target->mapToScene(QPointF(0, 0));
            return std::exchange(last, at) == at;
        });
        if (!ready) {
            qWarning("no %s to click", qPrintable(name));
            return false;
        }
        const QPointF middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_gui->window(), Qt::LeftButton, {}, middle.toPoint());
        return true;
    }

    // The phone simulator against the stand-in; its JSON answer, or null on failure.
    QJsonDocument phone(const QStringList &arguments)
    {
        QProcess node;
        node.start(QStringLiteral("node"),
                   QStringList{qEnvironmentVariable("HALVO_SOURCE_DIR") + QStringLiteral("/tools/phone/phone.js"),
                               QStringLiteral("--url"), _backend->url.toString(), QStringLiteral("--key"),
                               _backend->anonKey}
                       + arguments);
        if (!node.waitForFinished(60'000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
            qWarning("phone %s failed: %s", qPrintable(arguments.join(' ')), node.readAllStandardError().constData());
            return {};
        }
        return QJsonDocument::fromJson(node.readAllStandardOutput());
    }

    QStringList siteLabels()
    {
        QStringList labels;
        if (QQuickItem *row = item(QStringLiteral("sitesRow")))
            for (QQuickItem *child : row->childItems())
                if (child->property("label").isValid())
                    labels << child->property("label").toString();
        return labels;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // An unlocked keyring on this session bus keeps the session there without a prompt.
        QDir().mkpath(_home.filePath("keyring"));
        QProcess keyring;
        QProcessEnvironment keyringEnv = QProcessEnvironment::systemEnvironment();
        keyringEnv.insert("HOME", _home.filePath("keyring"));
        keyringEnv.insert("XDG_DATA_HOME", _home.filePath("keyring/data"));
        keyring.setProcessEnvironment(keyringEnv);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY(keyring.waitForStarted());
        keyring.write("pw");
        keyring.closeWriteChannel();
        QVERIFY(keyring.waitForFinished(30'000));
        QCOMPARE(keyring.exitCode(), 0);

        _backend = testing::LocalBackend::start();
        QVERIFY(_backend);
        // Site icons from a closed loopback port: nothing leaves the machine, every site shows
        // the globe.
        QVERIFY(testing::usePrivateHome(_home, {{"SUPABASE_URL", _backend->url.toString()},
                                                {"SUPABASE_ANON_KEY", _backend->anonKey},
                                                {"FAVICON_SERVICE_URL", QStringLiteral("http://127.0.0.1:9/icons/")},
                                                {"CFBundleShortVersionString", QStringLiteral("2.5")},
                                                {"CFBundleVersion", QStringLiteral("41")}}));
        // The browser extension was set up on an earlier day.
        QSettings().setValue(ui::RootViewModel::kSetupDoneKey, true);

        _gui = std::make_unique<shell::GuiApp>();
        QVERIFY(_gui->launch({}).runs);
        QVERIFY(QTest::qWaitForWindowExposed(_gui->window()));
        QCoro::waitFor(_gui->core().auth().signInWithEmail(_backend->demoEmail, _backend->demoPassword));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("mainPage")), 20'000);
        // Following the phone's sessions from here on.
        QTRY_VERIFY_WITH_TIMEOUT(_gui->core().sessions().userId().has_value(), 20'000);
    }

    void cleanupTestCase()
    {
        if (_backend)
            phone({QStringLiteral("end")});
        _gui.reset();
        _backend.reset();
    }

    void sessionFromThePhoneTurnsTheDisc()
    {
        QVERIFY(!discBlocked());
        QCOMPARE(text(QStringLiteral("weeklyCapsule")), QString()); // nothing blocked yet this week

        QElapsedTimer sinceCommand;
        sinceCommand.start();
        const QJsonObject started = phone({QStringLiteral("start"), QStringLiteral("--domains"), kDomains.join(','),
                                           QStringLiteral("--focus"), QStringLiteral("Work")})
                                        .object();
        QVERIFY(!started.isEmpty());
        const qint64 commandMs = sinceCommand.elapsed();
        QElapsedTimer sinceInsert;
        sinceInsert.start();
        QTRY_VERIFY_WITH_TIMEOUT(discBlocked(), 15'000);
        const qint64 discMs = sinceInsert.elapsed();
        const QDateTime rowStart = QDateTime::fromString(started.value("start_time").toString(), Qt::ISODateWithMs);
        qInfo("disc turned to Blocking %lld ms after the phone's insert returned (%lld ms after the row's "
              "start_time; the phone command took %lld ms)",
              discMs, rowStart.isValid() ? rowStart.msecsTo(QDateTime::currentDateTimeUtc()) : -1, commandMs);

        QTRY_VERIFY(item(QStringLiteral("discBlocking")) && !item(QStringLiteral("discInactive")));
        QTRY_VERIFY(item(QStringLiteral("sessionTimer")));
        QCOMPARE(text(QStringLiteral("focusName")), QStringLiteral("Work"));
        QTRY_COMPARE(siteLabels(), (QStringList{QStringLiteral("Halvo"), QStringLiteral("Example"),
                                                QStringLiteral("Sample")}));
        QVERIFY(!item(QStringLiteral("noSitesMessage")));

        // The timer runs: its seconds move on.
        QQuickItem *seconds = item(QStringLiteral("timerSeconds"));
        QVERIFY(seconds);
        const QString shown = seconds->property("number").toString();
        QTRY_VERIFY_WITH_TIMEOUT(seconds->property("number").toString() != shown, 3'000);
        // Each digit rolls to rest exactly in place, and the one it replaced is gone.
        QTest::qWait(400);
        QList<QQuickItem *> items{seconds}, cells;
        while (!items.isEmpty()) { // a Repeater's items are children of its row as items only
            QQuickItem *next = items.takeLast();
            items += next->childItems();
            if (next->property("digit").isValid())
                cells += next;
        }
        QCOMPARE(cells.size(), 2);
        for (QQuickItem *cell : std::as_const(cells)) {
            QCOMPARE(cell->property("progress").toReal(), 1.0);
            int shownTexts = 0;
            for (QQuickItem *text : cell->childItems()) {
                if (!text->isVisible())
                    continue;
                ++shownTexts;
                QCOMPARE(text->y(), 0.0);
                QCOMPARE(text->opacity(), 1.0);
            }
            QCOMPARE(shownTexts, 1);
        }
        QTest::qWait(1'500); // at least a second blocked, so the week counts it

        QVERIFY(!phone({QStringLiteral("end")}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!discBlocked(), 15'000);
        QTRY_VERIFY(item(QStringLiteral("discInactive")) && !item(QStringLiteral("sessionTimer")));
        QTRY_COMPARE(text(QStringLiteral("weeklyCapsule")), QStringLiteral("0m blocked this week"));
        QTRY_VERIFY(!item(QStringLiteral("sitesBlock")));
    }

    void profileShowsTheDemoUserAndInfoTheVersion()
    {
        QVERIFY(click(QStringLiteral("avatarButton")));
        QTRY_VERIFY(item(QStringLiteral("profilePage")) && !item(QStringLiteral("mainPage")));
        QTRY_COMPARE(text(QStringLiteral("displayName")), QStringLiteral("Halvo Demo"));
        QCOMPARE(text(QStringLiteral("handle")), QStringLiteral("@halvodemo"));
        QVERIFY(text(QStringLiteral("memberSince")).startsWith(QStringLiteral("Member for ")));
        // The stand-in's demo photo came through the bounded download.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("avatarPhoto")), 10'000);

        QVERIFY(click(QStringLiteral("infoButton")));
        QTRY_VERIFY(item(QStringLiteral("infoPage")));
        QCOMPARE(text(QStringLiteral("versionLine")), QStringLiteral("Halvo 2.5 (41)"));
        QVERIFY(click(QStringLiteral("closeInfoButton")));
        QTRY_VERIFY(item(QStringLiteral("profilePage")) && !item(QStringLiteral("infoPage")));
    }

    void signingOutReturnsToSignInAndStopsFollowingThePhone()
    {
        QVERIFY(item(QStringLiteral("profilePage")));
        QVERIFY(click(QStringLiteral("signOutButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("signInScreen")), 10'000);
        QVERIFY(!_gui->core().auth().userId());

        QVERIFY(!phone({QStringLiteral("start"), QStringLiteral("--domains"), kDomains.first()}).isNull());
        QTest::qWait(3'000); // ample time for the realtime change the disc followed above
        QVERIFY(!_gui->core().sessions().isBlocking());
        QVERIFY(item(QStringLiteral("signInScreen")));
    }

    // A later start without the setup done, while the browser extension already polls: the
    // setup completes as its screen appears, and the content replaces it.
    void setupCompletesAtOnceWhenTheExtensionAlreadyPolls()
    {
        _gui.reset();
        QSettings().remove(ui::RootViewModel::kSetupDoneKey);
        QTcpSocket extension; // the state server outlives the window's app object
        extension.connectToHost(QHostAddress::LocalHost, quint16(qEnvironmentVariableIntValue("HALVO_STATE_PORT")));
        QVERIFY(extension.waitForConnected(5'000));
        extension.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY(extension.bytesAvailable() > 0);

        _gui = std::make_unique<shell::GuiApp>();
        QVERIFY(_gui->launch({}).runs);
        QVERIFY(QTest::qWaitForWindowExposed(_gui->window()));
        QCoro::waitFor(_gui->core().auth().signInWithEmail(_backend->demoEmail, _backend->demoPassword));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("contentScreen")), 10'000);
        QVERIFY(!item(QStringLiteral("browserSetupScreen")));
        QVERIFY(QSettings().value(ui::RootViewModel::kSetupDoneKey).toBool());
    }
};

QTEST_MAIN(DesktopContentTest)
#include "desktop_content_test.moc"
