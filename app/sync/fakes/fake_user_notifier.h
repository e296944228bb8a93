#pragma once
// Records the notifications shown, optionally into a shared timeline.

#include "app/sync/user_notifier.h"

#include <QStringList>

#include <utility>
#include <vector>

namespace halvo::sync {

class FakeUserNotifier final : public UserNotifier {
public:
    std::vector<std::pair<QString, QString>> shown; // title, body
    QStringList *timeline = nullptr;

    void notify(const QString &title, const QString &body) override
    {
        shown.emplace_back(title, body);
        if (timeline)
            *timeline << QStringLiteral("notify ") + title + QStringLiteral(" / ") + body;
    }
};

} // namespace halvo::sync
