/*
 * Holds what the update window shows; each show method sets the texts for its state and goes
 * through set, which emits changed only when the status or the progress differs.
 */
#include "app/update/update_window_model.h"

namespace halvo::update {

void UpdateWindowModel::set(Status status, double progress)
{
    // qFuzzyCompare is relative and unreliable at 0, so both progress values are shifted by 1
    // before they are compared.
    if (status == _status && qFuzzyCompare(1 + progress, 1 + _progress))
        return;
    _status = status;
    _progress = progress;
    Q_EMIT changed();
}

void UpdateWindowModel::showChecking()
{
    _errorText.clear();
    _version.clear();
    _releaseNotes.clear();
    set(Status::Checking);
}

void UpdateWindowModel::showUpToDate()
{
    _version.clear();
    _releaseNotes.clear();
    set(Status::UpToDate);
}

void UpdateWindowModel::showAvailable(const QString &version, const QString &releaseNotes)
{
    _version = version;
    _releaseNotes = releaseNotes;
    _status = Status::Idle; // the notes may change while the status stays
    set(Status::Available);
}

void UpdateWindowModel::showDownloading(double progress)
{
    set(Status::Downloading, qBound(0.0, progress, 1.0));
}

void UpdateWindowModel::showInstalling()
{
    set(Status::Installing);
}

void UpdateWindowModel::showInstalled()
{
    set(Status::Installed);
}

void UpdateWindowModel::showFailure(const QString &sentence)
{
    _errorText = sentence;
    _status = Status::Idle; // a second failure with another sentence still notifies
    set(Status::Failed);
}

} // namespace halvo::update
