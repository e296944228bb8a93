// The window's screen choice and the one stored setting behind it.
#include "app/ui/fakes/fake_sign_in_service.h"
#include "app/ui/root_view_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace halvo;
using ui::RootViewModel;
using Screen = RootViewModel::Screen;

// Lets the Screen enum be a data-table column and be read with QFETCH.
Q_DECLARE_METATYPE(RootViewModel::Screen)

class RootViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Not being signed in always gives SignIn. Signed in, only a stored true for the setup flag
    // skips browser setup; no stored value and false both lead to it.
    void chooses_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<Screen>("screen");
        QTest::newRow("first launch") << false << QVariant() << Screen::SignIn;
        QTest::newRow("signed out after setup") << false << QVariant(true) << Screen::SignIn;
        QTest::newRow("signed in, setup never done") << true << QVariant() << Screen::BrowserSetup;
        QTest::newRow("signed in, setup not done") << true << QVariant(false) << Screen::BrowserSetup;
        QTest::newRow("signed in, setup done") << true << QVariant(true) << Screen::Content;
    }

    void chooses()
    {
        QFETCH(bool, signedIn);
        QFETCH(QVariant, stored);
        QFETCH(Screen, screen);
        QTemporaryDir dir;
        // An INI file in a temporary directory keeps each row's stored flag apart from the real
        // settings.
        QSettings settings(dir.filePath("halvo.conf"), QSettings::IniFormat);
        // An invalid QVariant in the table means the key is never written at all.
        if (stored.isValid())
            settings.setValue(RootViewModel::kSetupDoneKey, stored);
        ui::FakeSignInService account;
        account.setSignedIn(signedIn);
        RootViewModel root(account, settings);
        QCOMPARE(root.screen(), screen);
    }

    // First launch: sign-in, then setup, then content; the next launch goes straight to it.
    void followsTheUserAndRemembersTheSetup()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("halvo.conf"), QSettings::IniFormat);
        ui::FakeSignInService account;
        RootViewModel root(account, settings);
        QSignalSpy changes(&root, &RootViewModel::screenChanged);
        account.setSignedIn(true);
        QCOMPARE(root.screen(), Screen::BrowserSetup);
        root.completeBrowserSetup();
        QCOMPARE(root.screen(), Screen::Content);
        account.setSignedIn(false);
        QCOMPARE(root.screen(), Screen::SignIn);
        // One screenChanged emission for each of the three moves.
        QCOMPARE(changes.size(), 3);

        // A second settings object on the same file sees the setup flag, and a new root for a
        // signed-in user opens straight on Content.
        QSettings reread(dir.filePath("halvo.conf"), QSettings::IniFormat);
        QCOMPARE(reread.value(RootViewModel::kSetupDoneKey).toBool(), true);
        ui::FakeSignInService later;
        later.setSignedIn(true);
        QCOMPARE(RootViewModel(later, reread).screen(), Screen::Content);
    }
};

QTEST_GUILESS_MAIN(RootViewModelTest)
#include "root_view_model_test.moc"
