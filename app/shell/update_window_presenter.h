#pragma once
// Shows the update window whenever the updater asks for it (a check the user started) and brings
// it to the front. The window shares the engine of the app's window; its panel exists only while
// it is shown, so nothing in it turns while it is closed. Main thread; destroy it before the
// engine.

#include "app/update/update_window_model.h"

#include <QObject>
#include <QQmlEngine>
#include <QQuickView>

#include <memory>

namespace halvo::shell {

class UpdateWindowPresenter final : public QObject {
    Q_OBJECT
public:
    UpdateWindowPresenter(QQmlEngine &engine, update::UpdateWindowModel &model, QObject *parent = nullptr);
    ~UpdateWindowPresenter() override;

    void present();
    QQuickView *window() const { return _window.get(); }

private:
    void visibilityChanged(bool visible);
    void fitHeight();

    QQmlEngine &_engine;
    update::UpdateWindowModel &_model;
    std::unique_ptr<QQuickView> _window;
};

} // namespace halvo::shell
