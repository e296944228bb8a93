#pragma once
// Recording fakes for the small desktop actions: running a program, opening a link, and the
// receiver of blocking states.

#include "app/filtercontrol/blocking_state_sink.h"
#include "app/filtercontrol/process_runner.h"
#include "app/filtercontrol/url_opener.h"

#include <QList>
#include <utility>

namespace halvo::filtercontrol {

class FakeProcessRunner final : public ProcessRunner {
public:
    ProcessOutcome outcome{true, 0};
    QList<QStringList> runs; // program followed by its arguments

    QCoro::Task<ProcessOutcome> run(QString program, QStringList arguments) override
    {
        runs.append(QStringList{program} + arguments);
        co_return outcome;
    }
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool opens = true;
    QList<QUrl> opened;

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return opens;
    }
};

class RecordingBlockingStateSink final : public BlockingStateSink {
public:
    QList<std::pair<bool, QStringList>> updates;

    void update(bool active, const QStringList &domains) override
    {
        updates.append({active, domains});
    }
};

} // namespace halvo::filtercontrol
