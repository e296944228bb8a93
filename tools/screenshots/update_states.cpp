// The update window, in each state a user meets.
#include "screenshot_registry.h"

#include "app/update/update_window_model.h"

namespace halvo::screenshots {
namespace {

const QUrl kPanel(QStringLiteral("qrc:/Halvo/Update/UpdatePanel.qml"));

void addUpdate(Registry &registry, const QString &name, int height, std::function<void(update::UpdateWindowModel &)> arrange,
               bool installsInPlace = true)
{
    registry.add({name, QSize(440, height), [arrange, installsInPlace](QObject &owner) {
                      auto *model = new update::UpdateWindowModel(QStringLiteral("0.1.0"), installsInPlace, &owner);
                      arrange(*model);
                      return Scene{kPanel, {{QStringLiteral("model"), QVariant::fromValue(model)}}, {}, {}};
                  }});
}

const QString kNotes = QStringLiteral("Sessions from your phone arrive faster.\n"
                                      "The focus pill shows the session's name.\n"
                                      "Fixes a crash when the filter service restarts.");

} // namespace

void addUpdateStates(Registry &registry)
{
    addUpdate(registry, QStringLiteral("update-checking"), 150, [](auto &m) { m.showChecking(); });
    addUpdate(registry, QStringLiteral("update-up-to-date"), 150, [](auto &m) { m.showUpToDate(); });
    addUpdate(registry, QStringLiteral("update-available"), 300,
              [](auto &m) { m.showAvailable(QStringLiteral("0.2.0"), kNotes); });
    addUpdate(registry, QStringLiteral("update-available-outside-package"), 300,
              [](auto &m) { m.showAvailable(QStringLiteral("0.2.0"), kNotes); }, false);
    addUpdate(registry, QStringLiteral("update-downloading"), 320, [](auto &m) {
        m.showAvailable(QStringLiteral("0.2.0"), kNotes);
        m.showDownloading(0.42);
    });
    addUpdate(registry, QStringLiteral("update-installing"), 300, [](auto &m) {
        m.showAvailable(QStringLiteral("0.2.0"), kNotes);
        m.showInstalling();
    });
    addUpdate(registry, QStringLiteral("update-installed"), 150, [](auto &m) {
        m.showAvailable(QStringLiteral("0.2.0"), kNotes);
        m.showInstalled();
    });
    addUpdate(registry, QStringLiteral("update-check-failed"), 170, [](auto &m) {
        m.showChecking();
        m.showFailure(QStringLiteral("The update information isn't signed by Halvo's publisher, so it was ignored."));
    });
}

} // namespace halvo::screenshots
