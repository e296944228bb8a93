/*
 * Turns an update failure into the one sentence the window shows, chosen by the stage it happened
 * in and by the error's code. The check and download stages map codes to fixed sentences, grouping
 * network, timeout and unavailable together; only the install stage puts the error's detail into
 * the sentence.
 */
#include "app/update/update_failure_message.h"

namespace halvo::update {
namespace {

QString checkMessage(ErrorCode code)
{
    switch (code) {
    case ErrorCode::Network:
    case ErrorCode::Timeout:
    case ErrorCode::Unavailable:
        return QStringLiteral("Halvo couldn't reach the update server; check your connection and try again.");
    case ErrorCode::NotFound:
        return QStringLiteral("The update server has no update information at its address.");
    case ErrorCode::PermissionDenied:
        return QStringLiteral("The update information isn't signed by Halvo's publisher, so it was ignored.");
    case ErrorCode::InvalidInput:
        return QStringLiteral("The update server's address isn't a secure https address.");
    case ErrorCode::Cancelled:
        return QStringLiteral("The update check was stopped.");
    // Protocol, Io, Internal and any other code not listed land here, e.g. a correctly signed
    // document that is not a feed.
    default:
        return QStringLiteral("The update information from the server couldn't be read.");
    }
}

QString downloadMessage(ErrorCode code)
{
    switch (code) {
    case ErrorCode::Network:
    case ErrorCode::Timeout:
    case ErrorCode::Unavailable:
        return QStringLiteral("The update couldn't be downloaded; check your connection and try again.");
    case ErrorCode::NotFound:
        return QStringLiteral("The update's package is missing from the server.");
    case ErrorCode::PermissionDenied:
        return QStringLiteral("The downloaded update isn't signed by Halvo's publisher, so it wasn't installed.");
    case ErrorCode::InvalidInput:
        return QStringLiteral("The update's download address isn't a secure https address.");
    case ErrorCode::Io:
        return QStringLiteral("The update couldn't be saved on this computer.");
    case ErrorCode::Cancelled:
        return QStringLiteral("The download was stopped.");
    default:
        // Protocol, such as a length that differs from the feed's, and Internal end up here.
        return QStringLiteral("The downloaded update is incomplete or damaged, so it wasn't installed.");
    }
}

QString installMessage(const Error &error)
{
    switch (error.code) {
    case ErrorCode::Cancelled:
        return QStringLiteral("The installation was cancelled.");
    case ErrorCode::PermissionDenied:
        return QStringLiteral("Installing the update needs an administrator's approval, which wasn't given.");
    default:
        // Any other install error shows its detail; e.g. code Io with detail "dpkg failed" reads
        // "The update couldn't be installed: dpkg failed".
        return QStringLiteral("The update couldn't be installed: %1").arg(QString::fromStdString(error.detail));
    }
}

} // namespace

QString updateFailureMessage(UpdateStage stage, const Error &error)
{
    switch (stage) {
    case UpdateStage::Check:
        return checkMessage(error.code);
    case UpdateStage::Download:
        return downloadMessage(error.code);
    case UpdateStage::Install:
        // Install leaves the switch, so the function still returns a sentence for a stage value
        // outside the three enumerators.
        break;
    }
    return installMessage(error);
}

} // namespace halvo::update
