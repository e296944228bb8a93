/*
 * Declares the logging category shared by the state server's files.
 */
#pragma once
#include <QLoggingCategory>

namespace halvo::filtercontrol {
Q_DECLARE_LOGGING_CATEGORY(stateServerLog)
}
