// Sign-in and browser-extension setup, in each state a user meets.
#include "screenshot_registry.h"

#include "app/account/friendly_message.h"
#include "app/filtercontrol/fakes/fake_platform_actions.h"
#include "app/ui/browser_setup_view_model.h"
#include "app/ui/fakes/fake_sign_in_service.h"
#include "app/ui/sign_in_view_model.h"

namespace halvo::screenshots {
namespace {

// Each onboarding screen's QML file and its window size.
const QUrl kSignIn(QStringLiteral("qrc:/Halvo/Ui/qml/SignInScreen.qml"));
const QUrl kSetup(QStringLiteral("qrc:/Halvo/Ui/qml/BrowserSetupScreen.qml"));
const QSize kSignInSize(440, 640);
const QSize kSetupSize(440, 640);

// Holds both the fake service and the view-model, so an arranger can drive the model and then
// finish the attempt on the fake.
struct SignInFixture {
    ui::FakeSignInService *account;
    ui::SignInViewModel *model;
};

// Both objects are parented to owner, so they are freed with the render's scene.
SignInFixture signIn(QObject &owner)
{
    auto *account = new ui::FakeSignInService;
    account->setParent(&owner);
    return {account, new ui::SignInViewModel(*account, &owner)};
}

// No wait and no act: the state is fully arranged before the QML loads.
Scene signInScene(const SignInFixture &f)
{
    return {kSignIn, {{QStringLiteral("model"), QVariant::fromValue(f.model)}}, {}, {}};
}

// arrange runs inside build, before the view exists, so the screen opens already in that state.
void addSignIn(Registry &registry, const QString &name, std::function<void(SignInFixture &)> arrange)
{
    registry.add({name, kSignInSize, [arrange](QObject &owner) {
                      SignInFixture f = signIn(owner);
                      arrange(f);
                      return signInScene(f);
                  }});
}

// The extension never made contact, and now is the fixed clock; only escapeDelay differs between
// setup states.
ui::BrowserSetupViewModel *setup(QObject &owner, std::chrono::milliseconds escapeDelay)
{
    auto *opener = new filtercontrol::FakeUrlOpener;
    // The opener has no parent, so it is deleted when owner emits destroyed.
    QObject::connect(&owner, &QObject::destroyed, [opener] { delete opener; });
    ui::BrowserSetupViewModel::Options options;
    options.storePage = QUrl(QStringLiteral("https://extensions.example/halvo"));
    options.lastContact = [] { return std::optional<QDateTime>(); };
    options.now = fixedNow;
    options.escapeDelay = escapeDelay;
    return new ui::BrowserSetupViewModel(*opener, options, &owner);
}

void addSetup(Registry &registry, const QString &name, std::function<void(ui::BrowserSetupViewModel &)> act,
              std::chrono::milliseconds escapeDelay = std::chrono::seconds(40))
{
    // act is deferred into scene.act, so it runs on the loaded and settled screen and the result
    // is settled again before the grab.
    registry.add({name, kSetupSize, [act, escapeDelay](QObject &owner) {
                      ui::BrowserSetupViewModel *model = setup(owner, escapeDelay);
                      Scene scene{kSetup, {{QStringLiteral("model"), QVariant::fromValue(model)}}, {}, {}};
                      if (act)
                          scene.act = [model, act](QQuickView &) { act(*model); };
                      return scene;
                  }});
}

} // namespace

void addOnboardingStates(Registry &registry)
{
    addSignIn(registry, QStringLiteral("sign-in-options"), [](SignInFixture &) {});
    addSignIn(registry, QStringLiteral("sign-in-options-browser"), [](SignInFixture &f) {
        // A browser sign-in that has started and not finished.
        f.model->signInWith(ui::SignInViewModel::Provider::Google);
    });
    addSignIn(registry, QStringLiteral("sign-in-options-error"), [](SignInFixture &f) {
        f.model->signInWith(ui::SignInViewModel::Provider::Apple);
        // The attempt ends with the cannot-reach-server message and the account stays signed out.
        f.account->finishAttempt(account::kCannotReachServer);
        f.account->setSignedIn(false);
    });
    // The email step with the field still empty.
    addSignIn(registry, QStringLiteral("sign-in-email-empty"), [](SignInFixture &f) { f.model->continueWithEmail(); });
    addSignIn(registry, QStringLiteral("sign-in-email-filled"), [](SignInFixture &f) {
        f.model->continueWithEmail();
        f.model->setEmail(QStringLiteral("ada@example.com"));
    });
    addSignIn(registry, QStringLiteral("sign-in-password"), [](SignInFixture &f) {
        f.model->continueWithEmail();
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->continueToPassword();
        f.model->setPassword(QStringLiteral("correct horse"));
    });
    // submit is not followed by finishAttempt, so the attempt is left in progress.
    addSignIn(registry, QStringLiteral("sign-in-password-loading"), [](SignInFixture &f) {
        f.model->continueWithEmail();
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->continueToPassword();
        f.model->setPassword(QStringLiteral("correct horse"));
        f.model->submit();
    });
    addSignIn(registry, QStringLiteral("sign-in-password-error"), [](SignInFixture &f) {
        f.model->continueWithEmail();
        f.model->setEmail(QStringLiteral("ada@example.com"));
        f.model->continueToPassword();
        f.model->setPassword(QStringLiteral("wrong"));
        f.model->submit();
        // The attempt fails with the incorrect-credentials message and the account stays signed
        // out.
        f.account->finishAttempt(account::kIncorrectCredentials);
        f.account->setSignedIn(false);
    });

    // With no act, the setup screen shows its first state.
    addSetup(registry, QStringLiteral("setup-invite"), {});
    // getExtension runs on the loaded screen, moving it to waiting with the default 40 s escape
    // delay.
    addSetup(registry, QStringLiteral("setup-waiting"), [](ui::BrowserSetupViewModel &m) { m.getExtension(); });
    // The escape link's wait, shortened to nothing.
    addSetup(registry, QStringLiteral("setup-waiting-escape"), [](ui::BrowserSetupViewModel &m) { m.getExtension(); },
             std::chrono::milliseconds(0));
}

} // namespace halvo::screenshots
