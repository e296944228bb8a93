#pragma once
// The blocked sites of the active session as capsules: one row per stored entry, in stored
// order, duplicates kept. Main thread.

#include <QAbstractListModel>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace halvo::ui {

class BlockedSitesModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the content view-model")
    Q_PROPERTY(QStringList domains READ domains WRITE setDomains NOTIFY domainsChanged)
    Q_PROPERTY(int count READ count NOTIFY domainsChanged)
public:
    enum Role {
        DomainRole = Qt::UserRole + 1,
        HostRole,
        LabelRole,
        FaviconUrlRole, // the service's address; invalid when the entry forms none
        FaviconSourceRole, // "image://favicon/<host>", or empty: show the globe
    };
    Q_ENUM(Role)

    explicit BlockedSitesModel(QUrl faviconServicePrefix, QObject *parent = nullptr);

    const QStringList &domains() const { return _domains; }
    void setDomains(const QStringList &domains);
    int count() const { return int(_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void domainsChanged();

private:
    struct Site {
        QString domain;
        QString host;
        QString label;
        QUrl faviconUrl;
        QString faviconSource;
    };
    Site siteFor(const QString &domain) const;

    QUrl _prefix;
    QStringList _domains;
    QList<Site> _rows;
};

} // namespace halvo::ui
