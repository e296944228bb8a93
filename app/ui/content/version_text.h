#pragma once
// The application's version as the info page writes it: "<short version> (<build>)", with an
// em dash for a value that is missing or not text.

#include "app/account/info_dictionary.h"

namespace halvo::ui {

QString versionText(const account::InfoDictionary &info);

} // namespace halvo::ui
