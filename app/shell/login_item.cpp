/*
 * Keeps a cached enabled flag over a LoginItemService. setEnabled() compares the wanted state with
 * the live status and registers or unregisters. refresh() then rereads the status and emits
 * isEnabledChanged only when the cached value differs. enableOnce() uses a settings flag so the
 * automatic enabling happens once per settings store.
 */
#include "app/shell/login_item.h"

#include "app/shell/linux/xdg_autostart_login_item_service.h"

#include <QCoreApplication>

namespace halvo::shell {
namespace {

const QString kDidAutoEnable = QStringLiteral("didAutoEnableLoginItem");

} // namespace

LoginItem::LoginItem(LoginItemService &service, QSettings &settings, QObject *parent)
    : QObject(parent), _service(service), _settings(settings)
{
    _isEnabled = _service.status() == LoginItemStatus::Enabled;
}

LoginItem &LoginItem::shared()
{
    // Allocated once and never deleted, so the returned reference stays valid until the process
    // ends.
    static auto *service = new XdgAutostartLoginItemService(
        XdgAutostartLoginItemService::Options::forThisApplication(
            QStringLiteral("pemra.Halvo.HalvoMac")));
    static auto *settings = new QSettings;
    static auto *item = new LoginItem(*service, *settings);
    return *item;
}

void LoginItem::setEnabled(bool on)
{
    // The live status, not the cached flag, decides the action, so an entry added or removed
    // outside the app is not registered or removed a second time.
    const bool enabled = _service.status() == LoginItemStatus::Enabled;
    if (on && !enabled) {
        if (const auto registered = _service.registerItem(); !registered)
            qWarning("Halvo: login item register failed: %s", registered.error().detail.c_str());
    } else if (!on && enabled) {
        if (const auto unregistered = _service.unregisterItem(); !unregistered)
            qWarning("Halvo: login item unregister failed: %s", unregistered.error().detail.c_str());
    }
    // Runs after a failure too, so the property shows what the service reports rather than what
    // was asked.
    refresh();
}

void LoginItem::enableOnce()
{
    if (_settings.value(kDidAutoEnable, false).toBool())
        return;
    // The flag is stored and synced before enabling. A failed registration is therefore not
    // retried at a later launch, and a user who later turns the switch off is not overridden.
    _settings.setValue(kDidAutoEnable, true);
    _settings.sync();
    setEnabled(true);
}

void LoginItem::refresh()
{
    const bool enabled = _service.status() == LoginItemStatus::Enabled;
    if (enabled == _isEnabled)
        return;
    _isEnabled = enabled;
    Q_EMIT isEnabledChanged();
}

} // namespace halvo::shell
