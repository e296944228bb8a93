#pragma once
// The filter setup card: follows the filter controller's state at once, and its button asks
// for activation again or, when approval is missing, runs the desktop's approval prompt
// (which activates again once allowed). A refused or failed approval keeps the card and says
// what to do. Main thread.

#include "app/filtercontrol/filter_controller.h"
#include "app/ui/content/setup_card_content.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halvo::ui {

class FilterSetupCardModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the content view-model")
    Q_PROPERTY(bool visible READ isVisible NOTIFY contentChanged)
    Q_PROPERTY(Kind kind READ kind NOTIFY contentChanged)
    Q_PROPERTY(QString title READ title NOTIFY contentChanged)
    Q_PROPERTY(QString body READ body NOTIFY contentChanged)
    // Of {number, title, detail}; empty except on the approval card.
    Q_PROPERTY(QVariantList steps READ steps NOTIFY contentChanged)
    Q_PROPERTY(QString note READ note NOTIFY contentChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY contentChanged)
    // The sentence after a refused or failed approval; empty otherwise.
    Q_PROPERTY(QString approvalMessage READ approvalMessage NOTIFY approvalChanged)
    // The approval prompt is open: the button waits for it.
    Q_PROPERTY(bool busy READ isBusy NOTIFY approvalChanged)
public:
    enum class Kind { None, Failed, NeedsApproval, NeedsReboot };
    Q_ENUM(Kind)

    explicit FilterSetupCardModel(filtercontrol::FilterController &filter, QObject *parent = nullptr);

    bool isVisible() const { return _content.visible; }
    Kind kind() const { return _kind; }
    QString title() const { return _content.title; }
    QString body() const { return _content.body; }
    QVariantList steps() const;
    QString note() const { return _content.note; }
    QString buttonText() const { return _content.buttonText; }
    QString approvalMessage() const { return _approvalMessage; }
    bool isBusy() const { return _busy; }

    Q_INVOKABLE void press();

Q_SIGNALS:
    void contentChanged();
    void approvalChanged();

private:
    void follow();
    void approvalEnded(bool allowed);
    void setApproval(bool busy, QString message);

    filtercontrol::FilterController &_filter;
    SetupCardContent _content;
    Kind _kind = Kind::None;
    QString _approvalMessage;
    bool _busy = false;
};

} // namespace halvo::ui
