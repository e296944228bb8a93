#pragma once
// The updater's configuration from the information dictionary:
//   "UPDATE_FEED_URL"            the signed feed's https address (absent: no update source)
//   "UPDATE_PUBLIC_KEY"          base64 of the publisher's 32-byte Ed25519 public key
//   "RELEASE_PAGE_URL"           the page opened where Halvo cannot install a package itself
//   "UPDATE_ALLOW_LOOPBACK_HTTP" true lets feed and packages come over plain http from this
//                                machine's loopback (tests only)
// A feed without a valid key is no feed: the problem is logged and the updater has no source.

#include "app/account/info_dictionary.h"
#include "app/update/app_updater.h"

namespace halvo::update {

struct UpdateSettings {
    std::optional<FeedSource> feed;
    QUrl releasePage;
    bool allowLoopbackHttp = false;
    QString problem; // why a configured feed was not taken
};

UpdateSettings updateSettingsFrom(const account::InfoDictionary &info);
ReleaseVersion runningVersionFrom(const account::InfoDictionary &info);

} // namespace halvo::update
