#pragma once
// The app's one updater, configured from the information dictionary and installing through
// apt-get on Debian. The composition root makes it once and keeps it for the whole process.

#include "app/update/app_updater.h"

#include <memory>

namespace halvo::update {

std::unique_ptr<AppUpdater> makeAppUpdater();

} // namespace halvo::update
