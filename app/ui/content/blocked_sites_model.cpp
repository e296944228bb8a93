/*
 * Turns a list of domain strings into rows. setDomains rebuilds every Site in one model reset.
 * siteFor derives each row's host and label with siteHost and siteLabel, and fills the favicon
 * fields only when both faviconHost and faviconAddressForHost yield a value.
 */
#include "app/ui/content/blocked_sites_model.h"

#include "app/ui/content/favicon_service.h"
#include "app/ui/content/site_text.h"

namespace halvo::ui {

BlockedSitesModel::BlockedSitesModel(QUrl faviconServicePrefix, QObject *parent)
    : QAbstractListModel(parent), _prefix(std::move(faviconServicePrefix))
{
}

BlockedSitesModel::Site BlockedSitesModel::siteFor(const QString &domain) const
{
    // The favicon fields start empty and stay so when either lookup fails, which leaves an invalid
    // URL and an empty source (the globe).
    Site site{domain, siteHost(domain), siteLabel(domain), {}, {}};
    if (const auto host = faviconHost(domain)) {
        if (const auto address = faviconAddressForHost(_prefix, *host)) {
            site.faviconUrl = *address;
            site.faviconSource = QStringLiteral("image://favicon/") + *host;
        }
    }
    return site;
}

void BlockedSitesModel::setDomains(const QStringList &domains)
{
    // An identical list causes no reset and no signal, so views keep their delegates and scroll
    // position.
    if (domains == _domains)
        return;
    // The whole list is rebuilt under one reset rather than diffed into row inserts and removals.
    beginResetModel();
    _domains = domains;
    _rows.clear();
    _rows.reserve(domains.size());
    for (const QString &domain : domains)
        _rows.append(siteFor(domain));
    endResetModel();
    Q_EMIT domainsChanged();
}

int BlockedSitesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no index has children.
    return parent.isValid() ? 0 : count();
}

QVariant BlockedSitesModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and child indexes, so the row is always within _rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Site &site = _rows.at(index.row());
    switch (role) {
    // Widgets asking for DisplayRole get the same label that QML reads through "label".
    case Qt::DisplayRole:
    case LabelRole:
        return site.label;
    case DomainRole:
        return site.domain;
    case HostRole:
        return site.host;
    case FaviconUrlRole:
        return site.faviconUrl;
    case FaviconSourceRole:
        return site.faviconSource;
    default:
        return {};
    }
}

// Qt::DisplayRole has no QML name here; delegates use "label" instead.
QHash<int, QByteArray> BlockedSitesModel::roleNames() const
{
    return {{DomainRole, "domain"},
            {HostRole, "host"},
            {LabelRole, "label"},
            {FaviconUrlRole, "faviconUrl"},
            {FaviconSourceRole, "faviconSource"}};
}

} // namespace halvo::ui
