// The window's content screens with their real QML, offscreen: the blocked-sites row by its
// geometry, the setup card through an approval, and signing out from the profile page.
#include "app/shell/account_wiring.h"
#include "app/ui/auth_manager_sign_in_service.h"
#include "app/ui/browser_setup_view_model.h"
#include "app/ui/content/content_view_models.h"
#include "app/ui/root_view_model.h"
#include "app/ui/sign_in_view_model.h"

#include "content_fixture.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// These QML modules are linked statically, so their plugins must be imported to register the types
// that Main.qml loads from qrc.
Q_IMPORT_QML_PLUGIN(Halvo_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_ContentPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_UiPlugin)

using namespace halvo;
using namespace halvo::testing;
using Kind = filtercontrol::ActivationAnswer::Kind;

namespace {

// The desktop app's window over the fixture's managers, signed in and set up.
struct Window {
    // Declared first, so it is built before, and destroyed after, every view model below that
    // holds references to its managers.
    ContentFixture f;
    // The comma expression writes the setup-done key during member initialisation, before root is
    // built on the same settings. init then expects root's Content screen right after sign-in.
    bool setupDone = (f.settings.setValue(ui::RootViewModel::kSetupDoneKey, true), true);
    ui::AuthManagerSignInService account{f.auth, f.client.auth()};
    ui::RootViewModel root{account, f.settings};
    ui::SignInViewModel signIn{account};
    filtercontrol::FakeUrlOpener opener;
    ui::BrowserSetupViewModel browserSetup{opener, {QUrl(QStringLiteral("https://extensions.example/halvo")),
                                                    [] { return std::optional<QDateTime>(); }}};
    // The content view models read the same fixture managers that the tests drive through
    // setSessions, the activator and the wake source.
    ui::ContentViewModels content{{f.auth, f.profile, f.sessions, f.filter, f.updater, f.stats, f.loginItem},
                                  contentOptions()};
    // Wires the account managers together with a callback that does nothing. The approval test
    // expects exactly one activation request to exist once sign-in has happened.
    shell::AccountWiring wiring{{f.auth, f.profile, f.sessions, f.filter,
                                 [](QUuid) -> QCoro::Task<void> { co_return; }}};
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    ui::ContentViewModels::Options contentOptions()
    {
        ui::ContentViewModels::Options options;
        // Nothing answers here: every site shows the globe.
        options.info = account::InfoDictionary(
            QJsonObject{{"FAVICON_SERVICE_URL", f.server.baseUrl().toString() + "/icons/"}});
        // The favicon cache lives inside the fixture's temporary directory, so it goes away with
        // each test's Window.
        options.faviconCacheDirectory = f.dir.filePath(QStringLiteral("favicons"));
        return options;
    }

    // Image providers and the initial view-model properties must be in place before load, because
    // the QML reads them while it is created. open returns false if the root object is not a
    // window or the window is never exposed.
    bool open()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        content.installImageProviders(engine);
        engine.setInitialProperties({{"root", QVariant::fromValue(&root)},
                                     {"signIn", QVariant::fromValue(&signIn)},
                                     {"browserSetup", QVariant::fromValue(&browserSetup)},
                                     {"content", QVariant::fromValue(&content)}});
        engine.load(QUrl(QStringLiteral("qrc:/Halvo/Ui/qml/Main.qml")));
        // rootObjects is empty when loading failed; checking this first avoids calling first() on
        // an empty list.
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window)
            return false;
        window->show();
        return QTest::qWaitForWindowExposed(window);
    }

    // Finds an item by objectName anywhere under the window and returns null when there is none.
    // Callers poll with QTRY while items are still being created or destroyed.
    QQuickItem *item(const char *name) const { return window->findChild<QQuickItem *>(QLatin1String(name)); }

    // Clicks the item's centre, mapped into scene coordinates, because QTest sends the mouse event
    // to the window and not to the item.
    void click(QQuickItem *target) const
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
};


} // namespace

// Each test gets a fresh signed-in Window from init, and cleanup destroys it, so no state carries
// over between tests.
class ContentScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;

private Q_SLOTS:
    void init()
    {
        // Any warning that mentions a qrc:/ path, such as a QML error or binding warning, fails
        // the current test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
        w = std::make_unique<Window>();
        // Sign-in happens before the window opens, so Main.qml starts on the Content screen.
        w->f.signIn();
        QCOMPARE(w->root.screen(), ui::RootViewModel::Screen::Content);
        QVERIFY(w->open());
        QTRY_VERIFY(w->item("mainPage") && w->item("mainPage")->isVisible());
    }

    void cleanup()
    {
        // Icons still loading when the engine goes are never collected (the engine's own rule):
        // let them arrive first.
        if (w && w->window) {
            // Status 2 is the Loading state of Qt Quick images; cleanup waits until no image under
            // the window is still loading.
            const auto loading = [this] {
                for (QQuickItem *item : w->window->contentItem()->findChildren<QQuickItem *>())
                    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2)
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(!loading(), 20'000);
        }
        w.reset();
    }

    // Two identical domains fit, so the row is centred with no scrolling and no fades. Twenty
    // domains overflow, so the strip becomes scrollable with fades at both ends. The wheel must
    // stop exactly at the end, and only capsules inside the strip may draw.
    void sitesRowIsCentredWhenItFitsAndScrollsWithFadesWhenNot()
    {
        w->f.setSessions({ContentFixture::blockingRow({"example.com", "example.com"}, w->f.now, QStringLiteral("Work"))});
        QQuickItem *row = w->item("sitesRow");
        QQuickItem *strip = w->item("sitesStrip");
        QVERIFY(row && strip);
        QTRY_VERIFY(row->width() > 0 && row->isVisible());
        settle();
        // Two entries of one text are two capsules.
        QCOMPARE(row->childItems().size() - 1 /* the repeater */, 2);
        // The row is centred to within one pixel.
        QVERIFY(std::abs(row->x() - (strip->width() - row->width()) / 2) < 1);
        QCOMPARE(strip->property("contentWidth").toReal(), strip->width());
        QVERIFY(!strip->property("interactive").toBool());
        QVERIFY(!w->item("leadingFade")->isVisible());
        QVERIFY(!w->item("trailingFade")->isVisible());

        QStringList many;
        for (int i = 0; i < 20; ++i)
            many << QStringLiteral("site%1.example.com").arg(i);
        w->f.setSessions({ContentFixture::blockingRow(many, w->f.now, QStringLiteral("Work"))});
        QTRY_VERIFY(row->width() > strip->width());
        settle();
        // The row starts 22 in, and the content is 44 wider than the row, so the same inset
        // remains after the last capsule.
        QCOMPARE(row->x(), 22.0);
        QCOMPARE(strip->property("contentWidth").toReal(), row->width() + 44);
        QVERIFY(strip->property("interactive").toBool());
        for (const char *name : {"leadingFade", "trailingFade"}) {
            QQuickItem *fade = w->item(name);
            QVERIFY(fade->isVisible());
            QVERIFY(fade->width() > 0 && fade->height() == strip->height());
        }
        QCOMPARE(w->item("trailingFade")->x() + w->item("trailingFade")->width(), strip->width());

        // The wheel scrolls the strip, and not past its end.
        const QPointF at = strip->mapToScene(QPointF(strip->width() / 2, strip->height() / 2));
        // Forty downward wheel notches are more than enough to reach the end. contentX must then
        // equal contentWidth minus the strip's width, which proves it does not scroll past the
        // end.
        for (int i = 0; i < 40; ++i) {
            QWheelEvent wheel(at, w->window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(w->window, &wheel);
        }
        QTRY_VERIFY(strip->property("contentX").toReal() > 0);
        QCOMPARE(strip->property("contentX").toReal(), strip->property("contentWidth").toReal() - strip->width());

        // Scrolled to the end: the capsules in view draw, those out of view draw nothing.
        int drawn = 0;
        QQuickItem *last = nullptr;
        // Capsules are recognised by their label property, so the Repeater is skipped. A capsule's
        // first child is its background, which must be visible exactly when the capsule overlaps
        // the strip.
        for (QQuickItem *capsule : row->childItems()) {
            if (!capsule->property("label").isValid())
                continue;
            const QRectF inStrip = capsule->mapRectToItem(strip, QRectF(0, 0, capsule->width(), capsule->height()));
            const bool inView = inStrip.right() > 0 && inStrip.left() < strip->width();
            QQuickItem *background = capsule->childItems().value(0);
            QCOMPARE(background->isVisible(), inView);
            drawn += inView;
            // Tracks the rightmost capsule; when scrolled to the end, that one must be drawn.
            if (!last || capsule->x() > last->x())
                last = capsule;
        }
        QVERIFY(drawn > 0 && drawn < many.size());
        QVERIFY(last->childItems().value(0)->isVisible());
    }

    void noSitesShowTheMessageAndTheTimerStopsWithTheWindow()
    {
        // Blocking with no domains, started 65 s before the fixture clock. The empty-list message
        // replaces the strip, and the timer is shown and running.
        w->f.setSessions({ContentFixture::blockingRow({}, w->f.now.addSecs(-65), QStringLiteral("Work"))});
        QTRY_VERIFY(w->item("noSitesMessage")->isVisible());
        QVERIFY(!w->item("sitesStrip")->isVisible());
        QVERIFY(w->item("sessionTimer")->isVisible());
        ui::SessionTimerModel *timer = w->content.main()->timer();
        QVERIFY(timer->isRunning());
        w->window->hide();
        // Hiding the window stops the timer, and the main page's items are destroyed with the
        // window.
        QTRY_VERIFY(!timer->isRunning());
        QVERIFY(!w->item("mainPage")); // the screen's items went with the window
    }

    void approvalFromTheCardMakesTheCardLeave()
    {
        // One activation request is already pending from sign-in; answering it with NeedsApproval
        // shows the card.
        QCOMPARE(w->f.activator.requests, 1); // asked when the user signed in
        w->f.activator.answer(1, {Kind::NeedsApproval, {}});
        QQuickItem *card = w->item("setupCard");
        QTRY_VERIFY(card->isVisible() && card->opacity() == 1.0);
        QQuickItem *button = w->item("cardButton");
        QTRY_VERIFY(button->height() > 0);

        // The button runs the approval program from filterOptions and then asks the activator a
        // second time. The card hides while that request is pending and must stay hidden after the
        // Completed answer leaves the filter Disabled.
        w->click(button);
        QTRY_COMPARE(w->f.approvalRunner.runs.size(), 1);
        QCOMPARE(w->f.approvalRunner.runs.first().first(), QStringLiteral("pkexec"));
        QTRY_COMPARE(w->f.activator.requests, 2);
        QTRY_VERIFY(!card->isVisible());
        w->f.activator.answer(2, {Kind::Completed, {}});
        QTRY_COMPARE(w->f.filter.status(), filtercontrol::FilterController::Status::Disabled);
        settle();
        QVERIFY(!card->isVisible());
    }

    void signingOutFromTheProfileReturnsToSignInAndStopsSync()
    {
        w->f.setSessions({ContentFixture::blockingRow({"example.com"}, w->f.now, QStringLiteral("Work"))});
        QVERIFY(w->f.sessions.isBlocking());
        // Records the current count so the later check can require exactly one more switch-off.
        const int switchOffs = w->f.blockingSink.switchOffs;
        w->click(w->item("avatarButton"));
        QTRY_VERIFY(w->item("profilePage")->isVisible());
        QVERIFY(!w->item("mainPage")->isVisible());

        // Info and back: to the profile page.
        w->click(w->item("infoButton"));
        QTRY_VERIFY(w->item("infoPage")->isVisible());
        QTRY_COMPARE(w->item("versionLine")->property("text").toString().left(6), QStringLiteral("Halvo "));
        // The rows overflow this window: the cut-off one fades until the list is scrolled down.
        QQuickItem *rows = w->item("infoRows");
        // The amount the info rows overflow their view. Scrolling contentY by exactly that much
        // reaches the bottom, where the fade must disappear.
        const qreal hidden = rows->property("contentHeight").toReal() - rows->height();
        QVERIFY(hidden > 0);
        QVERIFY(w->item("infoRowsFade")->isVisible());
        rows->setProperty("contentY", hidden);
        QTRY_VERIFY(!w->item("infoRowsFade")->isVisible());
        w->click(w->item("closeInfoButton"));
        QTRY_VERIFY(w->item("profilePage")->isVisible());

        w->click(w->item("signOutButton"));
        QTRY_COMPARE(w->root.screen(), ui::RootViewModel::Screen::SignIn);
        QTRY_VERIFY(w->window->findChild<QQuickItem *>(QStringLiteral("signInScreen")));
        QVERIFY(!w->f.auth.userId());
        QVERIFY(!w->f.sessions.isBlocking());
        // Signing out switches blocking off exactly once, after which the session manager has
        // stopped.
        QCOMPARE(w->f.blockingSink.switchOffs, switchOffs + 1);
        // Stopped: the phone's session no longer reaches the app.
        const int fetches = w->f.sessionSource.fetchCount();
        w->f.wake.wake();
        settle();
        QCOMPARE(w->f.sessionSource.fetchCount(), fetches);
        // The sign-out reached the server's logout endpoint exactly once.
        QCOMPARE(w->f.server.requestsTo(QStringLiteral("/auth/v1/logout")).size(), 1);
    }
};

// Needs a full GUI application, because the tests create and show a real QQuickWindow.
QTEST_MAIN(ContentScreenTest)
#include "content_screen_test.moc"
