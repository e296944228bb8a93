#pragma once
// The filter configuration the platform stores for the filter service: what it loads and
// saves, field for field.

#include <QString>
#include <QVariantMap>

#include <optional>

namespace halvo::filtercontrol {

struct ProviderConfiguration {
    bool filterSockets = false;
    bool filterPackets = false;
    QVariantMap vendorConfiguration;
    bool operator==(const ProviderConfiguration &) const = default;
};

struct FilterConfiguration {
    bool enabled = false;
    std::optional<QString> localizedDescription;
    std::optional<ProviderConfiguration> providerConfiguration;
    bool operator==(const FilterConfiguration &) const = default;
};

} // namespace halvo::filtercontrol
