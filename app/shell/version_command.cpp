/*
 * Builds the text of the version command from the Info dictionary: the running version and build,
 * the backend URL with where that value came from, and the update feed. runVersion prints it to
 * standard output, or prints the load error on standard error.
 */
#include "version_command.h"

#include "app/account/supabase_manager.h"
#include "app/update/update_settings.h"

#include <QHostAddress>

#include <cstdio>

namespace halvo::shell {
namespace {

// An absent key reads "built-in default"; a value equal to the one in buildTimeValues() reads "set
// by the build"; any other value reads "from the Info file".
QString origin(const account::InfoDictionary &info, const QString &key)
{
    const QJsonValue value = info.values().value(key);
    if (value.isUndefined())
        return QStringLiteral("built-in default");
    return value == account::InfoDictionary::buildTimeValues().value(key) ? QStringLiteral("set by the build")
                                                                          : QStringLiteral("from the Info file");
}

} // namespace

QString versionText(const account::InfoDictionary &info)
{
    const update::ReleaseVersion version = update::runningVersionFrom(info);
    const account::BackendEndpoint backend = account::backendEndpoint(info);
    const QString host = QUrl(backend.urlText).host();
    const bool onThisComputer = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    QString text = QStringLiteral("halvo %1 (build %2)\n").arg(version.display, version.build);
    text += QStringLiteral("backend: %1 (%2%3)\n")
                .arg(backend.urlText, origin(info, QStringLiteral("SUPABASE_URL")),
                     onThisComputer ? QStringLiteral("; the local backend stand-in for development and tests, "
                                                     "not a hosted project")
                                    : QString());
    const update::UpdateSettings updates = update::updateSettingsFrom(info);
    text += updates.feed ? QStringLiteral("updates: %1\n").arg(updates.feed->url.toDisplayString())
                         : QStringLiteral("updates: no update source configured\n");
    return text;
}

int runVersion()
{
    auto info = account::InfoDictionary::load();
    if (!info) {
        std::fprintf(stderr, "halvo: %s\n", info.error().detail.c_str());
        return 1;
    }
    std::fputs(qUtf8Printable(versionText(*info)), stdout);
    return 0;
}

} // namespace halvo::shell
