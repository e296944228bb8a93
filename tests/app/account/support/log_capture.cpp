/*
 * Installs a process-wide Qt message handler that appends each message as "category: message"
 * under a mutex and then passes it on to the handler it replaced, so output still appears.
 * capturedLogs copies the list under the same lock, and verifyNoSecretsLogged scans that copy.
 * Only messages sent after startLogCapture are captured.
 */
#include "log_capture.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QTest>

namespace halvo::testing {
namespace {

QMutex mutex;
QStringList lines;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        lines.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + message);
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

void startLogCapture()
{
    QLoggingCategory::setFilterRules(QStringLiteral("pemra.Halvo.*=true"));
    previous = qInstallMessageHandler(capture);
}

QStringList capturedLogs()
{
    QMutexLocker lock(&mutex);
    return lines;
}

void verifyNoSecretsLogged(const QStringList &secrets)
{
    const QStringList logged = capturedLogs();
    for (const QString &secret : secrets) {
        // An empty secret is skipped because every line contains the empty string, so it would
        // fail every test.
        if (secret.isEmpty())
            continue;
        for (const QString &line : logged)
            QVERIFY2(!line.contains(secret), "a token reached the log");
    }
}

} // namespace halvo::testing
