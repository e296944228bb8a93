/*
 * Fetches the feed document first and its signature second, then passes both with the key to
 * openSignedFeed; a failed document fetch returns before the signature is requested.
 */
#include "app/update/feed_reader.h"

#include "app/update/signed_feed.h"

namespace halvo::update {

QUrl signatureUrlOf(const QUrl &feedUrl)
{
    QUrl url = feedUrl;
    url.setPath(feedUrl.path() + QLatin1String(".sig"));
    return url;
}

QCoro::Task<Result<std::vector<AppcastItem>>> readSignedFeed(HttpDownloader &http, QUrl feedUrl,
                                                             Ed25519PublicKey key)
{
    auto document = co_await http.get(feedUrl, kFeedSizeLimit);
    if (!document)
        co_return Unexpected<Error>{document.error()};
    auto signatureText = co_await http.get(signatureUrlOf(feedUrl), 1024);
    if (!signatureText) {
        // A 404 for the signature is reported as an unsigned feed (PermissionDenied) rather than a
        // missing file; other download errors pass through.
        if (signatureText.error().code == ErrorCode::NotFound)
            co_return fail(ErrorCode::PermissionDenied, "The update feed is not signed");
        co_return Unexpected<Error>{signatureText.error()};
    }
    co_return openSignedFeed(*document, *signatureText, key);
}

} // namespace halvo::update
