#pragma once
// A release's version as the update feed and the Debian package carry it: the display version
// (the package's upstream version) and the build number (its revision). Versions order the way
// dpkg orders them, so whatever the updater offers as newer, apt also installs as an upgrade.

#include <QString>

#include <compare>

namespace halvo::update {

struct ReleaseVersion {
    QString display; // "1.4.0"
    QString build;   // "7"

    // Same text; compareReleases() tells equal versions written differently ("1.0", "1.00").
    bool operator==(const ReleaseVersion &) const = default;
};

// dpkg's ordering of one version part: digit runs compare as numbers, letters before other
// characters, and "~" before everything, even the end ("1.0~rc1" < "1.0").
std::strong_ordering compareVersionText(const QString &a, const QString &b);

// Display version first, then build number.
std::strong_ordering compareReleases(const ReleaseVersion &a, const ReleaseVersion &b);

// Characters dpkg allows in an upstream version (starting with a digit) or a revision, so a
// version from the feed is also a valid package version.
bool isValidDisplayVersion(const QString &text);
bool isValidBuildNumber(const QString &text);

} // namespace halvo::update
