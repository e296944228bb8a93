// The update window's panel for each status: what it says, which buttons it offers, that its
// buttons reach the model, and that no state draws with QML warnings.
#include "app/shell/update_window_presenter.h"
#include "app/update/update_window_model.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

// Links the statically built QML plugins, so the panel's imports resolve from the qrc:/ import
// path.
Q_IMPORT_QML_PLUGIN(Halvo_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_UpdatePlugin)

using halvo::update::UpdateWindowModel;
using Arrange = std::function<void(UpdateWindowModel &)>;
// Registered so a QTest data column can hold the lambda that puts the model into each state.
Q_DECLARE_METATYPE(Arrange)

namespace {

// Filled by the message handler between init and cleanup. Each test requires it to end up empty.
QStringList warnings;

void recordWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform cannot raise windows; that is no fault of ours.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("This plugin does not support")))
        warnings.append(message);
}

} // namespace

class UpdateWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateWindowModel> _model;
    // Declared after _model, so it is destroyed first, while the model its QML refers to still
    // exists. cleanup resets them in the same order.
    std::unique_ptr<QQuickView> _view;

    // Looks up a panel item by objectName under the view's root. The helpers below call this with
    // names the panel is expected to contain.
    QQuickItem *item(const char *name) const { return _view->rootObject()->findChild<QQuickItem *>(QLatin1String(name)); }
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    bool shows(const char *name) const { return item(name)->isVisible(); }

    // Builds a fresh model for installed version 1.0.0 and applies arrange before the view exists.
    // The model is handed in as the initial "model" property before setSource, so the panel is
    // created already bound to it and draws the arranged state first.
    void show(bool installsInPlace, const Arrange &arrange)
    {
        _model = std::make_unique<UpdateWindowModel>(QStringLiteral("1.0.0"), installsInPlace);
        arrange(*_model);
        _view = std::make_unique<QQuickView>();
        _view->engine()->addImportPath(QStringLiteral("qrc:/"));
        _view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(_model.get())}});
        _view->setSource(QUrl(QStringLiteral("qrc:/Halvo/Update/UpdatePanel.qml")));
        _view->resize(440, 360);
        _view->show();
        QVERIFY(_view->rootObject());
    }

private slots:
    // Installed again for every test, so warnings from one test never carry into the next.
    void init()
    {
        warnings.clear();
        qInstallMessageHandler(recordWarnings);
    }
    void cleanup()
    {
        _view.reset();
        _model.reset();
        // Passing nullptr restores Qt's default message handler.
        qInstallMessageHandler(nullptr);
    }

    // Each row gives a setup, the expected headline, and the controls that must be visible; every
    // other control in the checked set must be hidden. Later states first call available, so the
    // headline can name version 2.0.0. In "check failed", showChecking comes after available, so
    // the failure is worded as a failed check, not a failed install.
    void eachStatusSaysWhatHappened_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("buttons");
        const auto available = [](UpdateWindowModel &m) { m.showAvailable(QStringLiteral("2.0.0"), QStringLiteral("Faster.")); };
        QTest::newRow("checking") << Arrange([](auto &m) { m.showChecking(); }) << "Checking for updates…"
                                  << QStringList{"updateDismiss"};
        QTest::newRow("up to date") << Arrange([](auto &m) { m.showUpToDate(); }) << "Halvo is up to date"
                                    << QStringList{"updateDismiss"};
        QTest::newRow("available") << Arrange(available) << "Halvo 2.0.0 is available"
                                   << QStringList{"updateDismiss", "updateInstall", "releaseNotes"};
        QTest::newRow("downloading") << Arrange([available](auto &m) {
            available(m);
            m.showDownloading(0.5);
        }) << "Downloading Halvo 2.0.0…" << QStringList{"updateDismiss", "downloadProgress", "releaseNotes"};
        QTest::newRow("installed") << Arrange([available](auto &m) {
            available(m);
            m.showInstalled();
        }) << "Halvo 2.0.0 is installed" << QStringList{"updateDismiss", "updateRelaunch"};
        QTest::newRow("install failed") << Arrange([available](auto &m) {
            available(m);
            m.showFailure(QStringLiteral("The installation was cancelled."));
        }) << "Halvo 2.0.0 wasn't installed" << QStringList{"updateDismiss"};
        QTest::newRow("check failed") << Arrange([available](auto &m) {
            available(m);
            m.showChecking();
            m.showFailure(QStringLiteral("Halvo couldn't reach the update server."));
        }) << "Couldn't check for updates" << QStringList{"updateDismiss"};
    }
    // Runs with an in-place installer and checks all five controls against the row. The detail
    // text is compared only when the status is Failed.
    void eachStatusSaysWhatHappened()
    {
        QFETCH(Arrange, arrange);
        QFETCH(QString, headline);
        QFETCH(QStringList, buttons);
        show(true, arrange);
        QCOMPARE(text("updateHeadline"), headline);
        for (const char *name : {"updateDismiss", "updateInstall", "updateRelaunch", "releaseNotes", "downloadProgress"})
            QVERIFY2(shows(name) == buttons.contains(QLatin1String(name)), name);
        if (_model->status() == UpdateWindowModel::Status::Failed)
            QCOMPARE(text("updateDetail"), _model->errorText());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // Without an in-place installer, the install button becomes "Open Release Page". Empty release
    // notes hide the notes item. Invoking "clicked" emits the button's signal, which must raise
    // installRequested once. showInstalled then changes the same live panel, and its relaunch
    // button must raise relaunchRequested.
    void buttonsReachTheModel()
    {
        show(false, [](auto &m) { m.showAvailable(QStringLiteral("2.0.0"), {}); });
        QCOMPARE(item("updateInstall")->property("title").toString(), QStringLiteral("Open Release Page"));
        QVERIFY(!shows("releaseNotes"));
        QSignalSpy install(_model.get(), &UpdateWindowModel::installRequested);
        QMetaObject::invokeMethod(item("updateInstall"), "clicked");
        QCOMPARE(install.size(), 1);

        _model->showInstalled();
        QSignalSpy relaunch(_model.get(), &UpdateWindowModel::relaunchRequested);
        QMetaObject::invokeMethod(item("updateRelaunch"), "clicked");
        QCOMPARE(relaunch.size(), 1);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The presenter creates no window until presentRequested is emitted. After that it shows one
    // window holding a panel in the current state.
    void aUserCheckBringsUpOneWindow()
    {
        UpdateWindowModel model(QStringLiteral("1.0.0"), true);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        halvo::shell::UpdateWindowPresenter presenter(engine, model);
        QVERIFY(!presenter.window());
        model.showChecking();
        Q_EMIT model.presentRequested();
        QQuickView *window = presenter.window();
        QVERIFY(window && window->isVisible() && window->rootObject());
        QCOMPARE(window->rootObject()->findChild<QQuickItem *>(QStringLiteral("updateHeadline"))->property("text").toString(),
                 QStringLiteral("Checking for updates…"));

        // The panel's own button closes the window, which drops the panel; asked again, the same
        // window comes back with a new one.
        QMetaObject::invokeMethod(window->rootObject()->findChild<QQuickItem *>(QStringLiteral("updateDismiss")), "clicked");
        // Closing and dropping the panel do not happen straight away, so these checks retry until
        // they hold.
        QTRY_VERIFY(!window->isVisible());
        QTRY_VERIFY(!window->rootObject());
        model.showUpToDate();
        Q_EMIT model.presentRequested();
        // A second request reuses the same QQuickView but gives it a new panel with the current
        // status. The window must also get a usable height.
        QCOMPARE(presenter.window(), window);
        QVERIFY(window->isVisible() && window->rootObject());
        QCOMPARE(window->rootObject()->findChild<QQuickItem *>(QStringLiteral("updateHeadline"))->property("text").toString(),
                 QStringLiteral("Halvo is up to date"));
        QVERIFY(window->height() >= 100);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

// QQuickView needs a GUI application, unlike the feed test.
QTEST_MAIN(UpdateWindowTest)
#include "update_window_test.moc"
