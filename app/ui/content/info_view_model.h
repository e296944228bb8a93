#pragma once
// The "How it works" page: five rows, the browser extension link and the version line.
// Main thread.

#include "app/account/info_dictionary.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halvo::ui {

class InfoViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    // Of {icon, title, detail}, in page order.
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
public:
    // `openExtensionStorePage` opens the browser extension's store page (the setup screen's).
    InfoViewModel(const account::InfoDictionary &info, std::function<void()> openExtensionStorePage,
                  QObject *parent = nullptr);

    QVariantList rows() const;
    QString versionLine() const { return _versionLine; }

    Q_INVOKABLE void openExtensionStorePage();

private:
    QString _versionLine;
    std::function<void()> _openExtensionStorePage;
};

} // namespace halvo::ui
