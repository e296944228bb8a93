/*
 * Creates the update window on the model's first presentRequested and raises it on each later
 * request. The window lives as long as the presenter. The QML panel is loaded by present() and
 * unloaded by a queued visibility handler after a close, so the next present() loads it again. The
 * panel's implicit height sets the window height, and its closeRequested closes the window.
 */
#include "update_window_presenter.h"

#include "bring_to_front.h"

#include <QLoggingCategory>
#include <QQuickItem>

Q_LOGGING_CATEGORY(lcUpdateWindow, "pemra.Halvo.HalvoMac.update-window")

namespace halvo::shell {
namespace {

const QUrl kPanel(QStringLiteral("qrc:/Halvo/Update/UpdatePanel.qml"));

} // namespace

UpdateWindowPresenter::UpdateWindowPresenter(QQmlEngine &engine, update::UpdateWindowModel &model, QObject *parent)
    : QObject(parent), _engine(engine), _model(model)
{
    connect(&_model, &update::UpdateWindowModel::presentRequested, this, &UpdateWindowPresenter::present);
}

UpdateWindowPresenter::~UpdateWindowPresenter() = default;

void UpdateWindowPresenter::present()
{
    if (!_window) {
        // Built once, with the shared engine and no parent window; later calls reuse it, so these
        // settings run only on the first present().
        _window = std::make_unique<QQuickView>(&_engine, nullptr);
        _window->setTitle(QStringLiteral("Software Update"));
        _window->setFlags(Qt::Dialog);
        _window->setResizeMode(QQuickView::SizeRootObjectToView);
        _window->setMinimumWidth(360);
        _window->resize(440, 160);
        _window->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&_model)}});
        // Queued: a close from the panel's own button must not delete the panel under it.
        connect(_window.get(), &QWindow::visibleChanged, this, &UpdateWindowPresenter::visibilityChanged,
                Qt::QueuedConnection);
    }
    // Reached on the first present(), after a close cleared the source, and after a failed load,
    // which also leaves no root object so the next present() retries.
    if (!_window->rootObject()) {
        _window->setSource(kPanel);
        QQuickItem *panel = _window->rootObject();
        if (!panel) {
            for (const QQmlError &error : _window->errors())
                qCCritical(lcUpdateWindow, "the update window could not be made: %s", qUtf8Printable(error.toString()));
            return;
        }
        connect(panel, &QQuickItem::implicitHeightChanged, this, &UpdateWindowPresenter::fitHeight);
        connect(panel, SIGNAL(closeRequested()), _window.get(), SLOT(close()));
        fitHeight();
    }
    bringToFront(*_window);
}

// Rechecks isVisible() because this runs queued: if present() showed the window again before it
// ran, the panel is kept.
void UpdateWindowPresenter::visibilityChanged(bool visible)
{
    // Closed: drop the panel and whatever turns in it; the next present() makes it again.
    if (!visible && !_window->isVisible() && _window->rootObject())
        _window->setSource(QUrl());
}

void UpdateWindowPresenter::fitHeight()
{
    // qMax keeps the height at 1 or more when the panel's implicit height is zero; the width stays
    // as it is.
    if (QQuickItem *panel = _window->rootObject())
        _window->resize(_window->width(), qMax(1, int(panel->implicitHeight())));
}

} // namespace halvo::shell
