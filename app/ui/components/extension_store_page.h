#pragma once
// The browser extension's page in a browser-extension store: the deployment's
// "BROWSER_EXTENSION_STORE_URL" from the information dictionary, else the built-in address.

#include "app/account/info_dictionary.h"

#include <QUrl>

namespace halvo::ui {

QUrl extensionStorePage(const account::InfoDictionary &info);

} // namespace halvo::ui
