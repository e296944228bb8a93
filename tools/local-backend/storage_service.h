#pragma once
// Public objects of the storage API (/storage/v1/object/public/<bucket>/<path>), served from
// <root>/<bucket>/<path> for buckets marked public in storage.buckets. No key is needed, as
// for public buckets of the hosted service.

#include "http_message.h"

namespace halvo::localbackend {

class DbConnection;

class StorageService {
public:
    StorageService(DbConnection &db, QString root) : _db(db), _root(std::move(root)) {}

    HttpResponse publicObject(const HttpRequest &request);
    const QString &root() const { return _root; }

private:
    DbConnection &_db;
    QString _root;
};

// The object path if it stays inside its bucket (no "..", no absolute or empty segments).
std::optional<QString> safeObjectPath(const QString &path);
QByteArray contentTypeFor(const QByteArray &bytes);

} // namespace halvo::localbackend
