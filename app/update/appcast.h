#pragma once
// The update feed: an RSS 2.0 document whose items are releases. Each item names its version,
// build number and architecture, carries plain-text release notes, and encloses the package
// with its length and the Ed25519 signature of its bytes:
//
//   <rss version="2.0" xmlns:halvo="urn:x-halvo:update-feed:1"><channel><title>Halvo</title>
//     <item>
//       <title>Halvo 1.4.0</title>
//       <halvo:version>1.4.0</halvo:version> <halvo:build>7</halvo:build>
//       <halvo:architecture>amd64</halvo:architecture>
//       <description>What changed, plain text.</description>
//       <enclosure url="https://…/halvo_1.4.0-7_amd64.deb" length="1234567"
//                  type="application/vnd.debian.binary-package" halvo:signature="base64…"/>
//     </item>
//   </channel></rss>
//
// The document itself is signed separately (see FeedReader); parsing trusts nothing.

#include "app/update/release_version.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <vector>

namespace halvo::update {

struct AppcastItem {
    ReleaseVersion version;
    QString architecture; // dpkg's name: "amd64", "arm64", "all"
    QString title;
    QString releaseNotes;
    QUrl packageUrl;
    qint64 length = 0;
    QByteArray signature; // 64 raw bytes

    bool operator==(const AppcastItem &) const = default;
};

inline constexpr auto kAppcastNamespace = "urn:x-halvo:update-feed:1";

// Fails on anything that is not such a feed: XML errors, a missing channel, an item without a
// valid version, build, architecture, http(s) package URL, positive length or signature.
Result<std::vector<AppcastItem>> parseAppcast(const QByteArray &document);

QByteArray writeAppcast(const QString &channelTitle, const std::vector<AppcastItem> &items);

} // namespace halvo::update
