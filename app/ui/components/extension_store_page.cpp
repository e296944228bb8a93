#include "extension_store_page.h"

namespace halvo::ui {
namespace {

const QString kBuiltIn = QStringLiteral("https://chromewebstore.google.com/search/Halvo");

} // namespace

QUrl extensionStorePage(const account::InfoDictionary &info)
{
    const QUrl configured(info.stringOr(QStringLiteral("BROWSER_EXTENSION_STORE_URL"), kBuiltIn), QUrl::StrictMode);
    // Only a web page may be opened from here; anything else falls back to the built-in one.
    if (configured.isValid() && configured.scheme() == QLatin1String("https") && !configured.host().isEmpty())
        return configured;
    return QUrl(kBuiltIn);
}

} // namespace halvo::ui
