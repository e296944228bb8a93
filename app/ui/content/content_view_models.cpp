#include "content_view_models.h"

namespace halvo::ui {

ContentViewModels::ContentViewModels(Parts parts, QObject *parent) : QObject(parent), _parts(parts)
{
    connect(&_parts.sessions, &sync::SessionSyncManager::isBlockingChanged, this,
            &ContentViewModels::isBlockingChanged);
}

} // namespace halvo::ui
