// The sign-in screen's decisions: the e-mail rule, the step machine, and which attempts start.
#include "app/ui/fakes/fake_sign_in_service.h"
#include "app/ui/sign_in_view_model.h"

#include <QSignalSpy>
#include <QtTest>

using namespace halvo;
using halvo::ui::SignInViewModel;
using Step = SignInViewModel::Step;

// Registering Step as a metatype lets QTest::addColumn<Step> and QFETCH carry it through the data
// table of stepMachine.
Q_DECLARE_METATYPE(SignInViewModel::Step)

namespace {

// The password step with an address and this password typed.
void typeUpToPassword(SignInViewModel &model, const QString &password)
{
    // The model starts on the Options step. continueWithEmail must come first because
    // continueToPassword from Options is ignored, as the "password needs the email step" row
    // shows. The address is set before moving on because only a valid one lets the model leave
    // Email.
    model.continueWithEmail();
    model.setEmail(QStringLiteral("ada@example.com"));
    model.continueToPassword();
    model.setPassword(password);
}

} // namespace

class SignInViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows expect an address to be accepted when it holds both an '@' and a '.', in any order
    // and with surrounding spaces kept. So "@." passes and "ada@example" fails.
    void emailRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain address") << "ada@example.com" << true;
        QTest::newRow("dot first") << ".ada@example" << true;
        QTest::newRow("dot last") << "ada@example." << true;
        QTest::newRow("only the two characters") << "@." << true;
        QTest::newRow("not trimmed, still valid") << "  ada@example.com  " << true;
        QTest::newRow("no dot") << "ada@example" << false;
        QTest::newRow("no at") << "ada.example.com" << false;
        QTest::newRow("empty") << "" << false;
    }

    void emailRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        ui::FakeSignInService account;
        SignInViewModel model(account);
        // The address is typed on the Email step so that canContinue and the step move are checked
        // against the same rule. For example, "ada@example" gives canContinue false and the model
        // stays on Step::Email.
        model.continueWithEmail();
        model.setEmail(text);
        QCOMPARE(model.canContinue(), valid);
        model.continueToPassword();
        QCOMPARE(model.step(), valid ? Step::Password : Step::Email);
    }

    void stepMachine_data()
    {
        // Each row replays its actions from the Options step and names the step expected at the
        // end.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<Step>("step");
        QTest::newRow("email step") << QStringList{"email"} << Step::Email;
        QTest::newRow("back from email") << QStringList{"email", "back"} << Step::Options;
        QTest::newRow("back from password") << QStringList{"email", "password", "back"} << Step::Email;
        QTest::newRow("back twice") << QStringList{"email", "password", "back", "back"} << Step::Options;
        QTest::newRow("back on the first step") << QStringList{"back"} << Step::Options;
        QTest::newRow("password needs the email step") << QStringList{"password"} << Step::Options;
        // continueWithEmail only moves from Options, so a third action from Password leaves the
        // model on Password.
        QTest::newRow("email only from the first step") << QStringList{"email", "password", "email"} << Step::Password;
    }

    // Every move clears the sentence, and the typed address and password survive.
    void stepMachine()
    {
        QFETCH(QStringList, actions);
        QFETCH(Step, step);
        ui::FakeSignInService account;
        SignInViewModel model(account);
        // Both fields are filled before any move, so the final checks show that no action, back
        // included, discards them.
        model.setEmail(QStringLiteral("ada@example.com"));
        model.setPassword(QStringLiteral("secret"));
        for (const QString &action : actions) {
            // The service error is set again before every action, so each real step change is
            // checked against a fresh sentence. Ignored actions, where the step stays the same,
            // are not required to clear it.
            account.setError(QStringLiteral("Incorrect email or password."));
            const Step before = model.step();
            if (action == "email")
                model.continueWithEmail();
            else if (action == "password")
                model.continueToPassword();
            else
                model.back();
            if (model.step() != before)
                QVERIFY2(model.errorMessage().isEmpty(), qPrintable("after " + action));
        }
        QCOMPARE(model.step(), step);
        QCOMPARE(model.email(), QStringLiteral("ada@example.com"));
        QCOMPARE(model.password(), QStringLiteral("secret"));
    }

    void submitStartsOneAttemptOnlyWhenItCan_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("attempts");
        // The "an attempt is running" row expects canSubmit to stay true while submit still starts
        // nothing.
        QTest::newRow("ready") << "secret" << false << 1;
        QTest::newRow("empty password") << "" << false << 0;
        QTest::newRow("an attempt is running") << "secret" << true << 0;
    }

    void submitStartsOneAttemptOnlyWhenItCan()
    {
        QFETCH(QString, password);
        QFETCH(bool, busy);
        QFETCH(int, attempts);
        ui::FakeSignInService account;
        SignInViewModel model(account);
        typeUpToPassword(model, password);
        // Loading is set after typing, so canSubmit reflects only whether a password was typed,
        // while submit also refuses when the service is busy.
        account.setLoading(busy);
        QCOMPARE(model.canSubmit(), !password.isEmpty());
        model.submit();
        model.submit(); // a second press while the first attempt runs
        // In the "ready" row the two submits give exactly one attempt, because the second press
        // meets the attempt the first one started.
        QCOMPARE(account.emailAttempts.size(), attempts);
        if (attempts)
            QCOMPARE(account.emailAttempts.first(), qMakePair(QStringLiteral("ada@example.com"), password));
    }

    void failedAttemptShowsTheSentenceAndBackHidesIt()
    {
        ui::FakeSignInService account;
        SignInViewModel model(account);
        typeUpToPassword(model, QStringLiteral("wrong"));
        // The spies are attached after typing, so they count only what submit and the finished
        // attempt cause.
        QSignalSpy loading(&model, &SignInViewModel::isLoadingChanged);
        QSignalSpy errors(&model, &SignInViewModel::errorMessageChanged);
        model.submit();
        QVERIFY(model.isLoading());
        // finishAttempt ends the running attempt and hands the sentence to the model.
        account.finishAttempt(QStringLiteral("Incorrect email or password."));
        account.setSignedIn(false);
        QCOMPARE(model.isLoading(), false);
        QCOMPARE(model.errorMessage(), QStringLiteral("Incorrect email or password."));
        // Loading changes twice, on at submit and off when the attempt finishes. The error
        // sentence changes once.
        QCOMPARE(loading.size(), 2);
        QCOMPARE(errors.size(), 1);
        // back from Password returns to Email, clears the sentence and keeps the typed address.
        model.back();
        QCOMPARE(model.step(), Step::Email);
        QVERIFY(model.errorMessage().isEmpty());
        QCOMPARE(model.email(), QStringLiteral("ada@example.com"));
    }

    void browserSignInCanBeCancelled()
    {
        ui::FakeSignInService account;
        SignInViewModel model(account);
        // A provider sign-in leaves the model waiting for the browser until the service finishes
        // or cancel is called.
        model.signInWith(SignInViewModel::Provider::Google);
        QVERIFY(model.isWaitingForBrowser());
        model.signInWith(SignInViewModel::Provider::Apple); // ignored while the first one waits
        // Only the first provider reaches the service, as backend::OAuthProvider::Google.
        QCOMPARE(account.providerAttempts, QList<backend::OAuthProvider>{backend::OAuthProvider::Google});

        // cancel forwards exactly one cancellation and ends the wait without leaving an error
        // sentence.
        model.cancel();
        QCOMPARE(account.cancellations, 1);
        QCOMPARE(model.isWaitingForBrowser(), false);
        QVERIFY(model.errorMessage().isEmpty());
        model.cancel(); // nothing waits any more
        QCOMPARE(account.cancellations, 1);

        // A sign-in that ends by itself leaves nothing to cancel.
        model.signInWith(SignInViewModel::Provider::Apple);
        // An attempt that finishes with a sentence ends the wait by itself and shows that sentence
        // as the error.
        account.finishAttempt(QStringLiteral("Sign-in failed. Please try again."));
        QCOMPARE(model.isWaitingForBrowser(), false);
        QCOMPARE(model.errorMessage(), QStringLiteral("Sign-in failed. Please try again."));
    }

    void providersOnlyFromTheFirstStep()
    {
        ui::FakeSignInService account;
        SignInViewModel model(account);
        model.continueWithEmail();
        // From the Email step, signInWith is ignored and no provider attempt reaches the service.
        model.signInWith(SignInViewModel::Provider::Apple);
        QVERIFY(account.providerAttempts.isEmpty());
    }

    void resetForgetsWhatWasTyped()
    {
        ui::FakeSignInService account;
        SignInViewModel model(account);
        typeUpToPassword(model, QStringLiteral("secret"));
        // reset returns to Options and empties both the address and the password.
        model.reset();
        QCOMPARE(model.step(), Step::Options);
        QVERIFY(model.email().isEmpty());
        QVERIFY(model.password().isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the test slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(SignInViewModelTest)
#include "sign_in_view_model_test.moc"
