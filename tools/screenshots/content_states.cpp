// The main content screen's pictures.
#include "content_fixture.h"
#include "screenshot_registry.h"

#include "app/ui/content/content_view_models.h"

namespace halvo::screenshots {
namespace {

const QUrl kContent(QStringLiteral("qrc:/Halvo/Content/ContentScreen.qml"));
const QSize kContentSize(380, 640);

Scene contentScene(QObject &owner, ContentFixture *fixture)
{
    auto *models = new ui::ContentViewModels(
        {fixture->auth, fixture->profile, fixture->sessions, fixture->filter, fixture->updater}, &owner);
    return {kContent, {{QStringLiteral("models"), QVariant::fromValue(models)}}, {}};
}

} // namespace

void addContentStates(Registry &registry)
{
    registry.add({QStringLiteral("content-idle"), kContentSize, [](QObject &owner) {
                      return contentScene(owner, new ContentFixture(&owner));
                  }});
    registry.add({QStringLiteral("content-blocking"), kContentSize, [](QObject &owner) {
                      auto *fixture = new ContentFixture(&owner);
                      fixture->startSession({QStringLiteral("news.example"), QStringLiteral("social.example")},
                                            QStringLiteral("Deep work"), fixedNow().addSecs(-25 * 60));
                      return contentScene(owner, fixture);
                  }});
}

} // namespace halvo::screenshots
