/*
 * Builds the three page view-models from the app's parts and keeps the values the image providers
 * need, so installImageProviders can create fresh providers for any engine.
 */
#include "app/ui/content/content_view_models.h"

#include "app/ui/content/favicon_cache.h"
#include "app/ui/content/favicon_image_provider.h"
#include "app/ui/content/favicon_service.h"

#include <QQmlEngine>

namespace halvo::ui {

// Declaration order matters: _faviconServicePrefix and _avatarPhoto are initialised before _main
// and _profile, which use them.
ContentViewModels::ContentViewModels(Parts parts, Options options, QObject *parent)
    : QObject(parent), _faviconServicePrefix(faviconServicePrefix(options.info)),
      _faviconCacheDirectory(options.faviconCacheDirectory.isEmpty()
                                 ? FaviconCache::defaultDirectory()
                                 : options.faviconCacheDirectory),
      _now(options.now),
      _main({parts.sessions, parts.stats, parts.filter, parts.updater, parts.auth},
            {_faviconServicePrefix, {options.now}}),
      _profile({parts.profile, parts.loginItem, parts.auth, _avatarPhoto},
               {options.now, options.timeZone}),
      _info(options.info, std::move(options.openExtensionStorePage))
{
}

void ContentViewModels::installImageProviders(QQmlEngine &engine) const
{
    // Each call creates new providers. They share _avatarPhoto with the profile page, so a photo
    // set there reaches every engine.
    engine.addImageProvider(QStringLiteral("favicon"),
                            new FaviconImageProvider({_faviconServicePrefix, _faviconCacheDirectory, _now}));
    engine.addImageProvider(QStringLiteral("avatar"), new AvatarImageProvider(_avatarPhoto));
}

} // namespace halvo::ui
