#pragma once
// Storage: public URLs of objects in public buckets. Makes no request.

#include "common/result.h"

#include <QUrl>

namespace halvo::backend {

class StorageClient {
public:
    explicit StorageClient(QUrl baseUrl);
    // <base>/storage/v1/object/public/<bucket>/<path>; fails for an empty bucket or path.
    Result<QUrl> publicUrl(const QString &bucket, const QString &path) const;

private:
    QUrl _baseUrl;
};

} // namespace halvo::backend
