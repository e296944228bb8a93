/*
 * Routes every Qt log message to stderr as one "<level> <category>: <message>" line.
 * installLogHandler() sets the default category rules and installs writeLine as the process-wide
 * handler.
 */
#include "log_handler.h"

#include <QLoggingCategory>
#include <QString>

#include <cstdio>

namespace halvo::shell {
namespace {

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    // Critical messages are labelled "error".
    case QtCriticalMsg: return "error";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "default";
    std::fprintf(stderr, "%s %s: %s\n", levelName(type), category, message.toLocal8Bit().constData());
    // Flushed after every line so each message is written out before the handler returns.
    std::fflush(stderr);
}

} // namespace

void installLogHandler()
{
    // Turns debug off and info on for the app's own categories.
    QLoggingCategory::setFilterRules(QStringLiteral("pemra.Halvo.*.debug=false\npemra.Halvo.*.info=true"));
    qInstallMessageHandler(writeLine);
}

} // namespace halvo::shell
