/*
 * Backs the "How it works" page with a version line fixed at construction and five fixed rows
 * built anew on each read of rows(). The extension store action is handed in as a callback and
 * only forwarded.
 */
#include "app/ui/content/info_view_model.h"

#include "app/ui/content/version_text.h"

namespace halvo::ui {

InfoViewModel::InfoViewModel(const account::InfoDictionary &info,
                             std::function<void()> openExtensionStorePage, QObject *parent)
    : QObject(parent), _versionLine(QStringLiteral("Halvo ") + versionText(info)),
      _openExtensionStorePage(std::move(openExtensionStorePage))
{
}

QVariantList InfoViewModel::rows() const
{
    // Each row is a map with icon, title and detail keys; the icon names reach the page as plain
    // Latin-1 text.
    auto row = [](const char *icon, const QString &title, const QString &detail) {
        return QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("detail"), detail}};
    };
    return {
        row("iphone", QStringLiteral("Synced with your iPhone"),
            QStringLiteral("Blocking mirrors your Focus sessions \u2014 on when you start one, off "
                           "when you end it.")),
        row("clock.arrow.circlepath", QStringLiteral("A few seconds of delay"),
            QStringLiteral("Sync runs over the internet, so blocking can take a few seconds to "
                           "start or stop.")),
        row("globe", QStringLiteral("Works in every browser"),
            QStringLiteral("Sites are blocked at the network level \u2014 Safari, Chrome, Dia, all "
                           "of them.")),
        row("menubar.arrow.up.rectangle", QStringLiteral("Runs in the background"),
            QStringLiteral("Lives in your menu bar. Close this window and blocking keeps following "
                           "your phone.")),
        row("checklist", QStringLiteral("Which sites get blocked"),
            QStringLiteral("Only the sites you picked under \u201cOn My Mac\u201d for that Focus "
                           "preset.")),
    };
}

void InfoViewModel::openExtensionStorePage()
{
    // An empty callback makes the action do nothing, rather than throw std::bad_function_call.
    if (_openExtensionStorePage)
        _openExtensionStorePage();
}

} // namespace halvo::ui
