#pragma once
// What the update window shows: checking, up to date, a new version with its release notes, the
// download and installation, and a failure in one sentence. The updater writes it; the window
// reads it and sends the user's choices back through the requested signals. Main thread.

#include <QObject>
#include <QString>

namespace halvo::update {

class UpdateWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool installsInPlace READ installsInPlace CONSTANT)
public:
    enum class Status { Idle, Checking, UpToDate, Available, Downloading, Installing, Installed, Failed };
    Q_ENUM(Status)

    // installsInPlace: false where Install opens the release page instead.
    UpdateWindowModel(QString currentVersion, bool installsInPlace, QObject *parent = nullptr)
        : QObject(parent), _currentVersion(std::move(currentVersion)), _installsInPlace(installsInPlace)
    {
    }

    Status status() const { return _status; }
    QString version() const { return _version; }
    QString currentVersion() const { return _currentVersion; }
    QString releaseNotes() const { return _releaseNotes; }
    QString errorText() const { return _errorText; }
    double progress() const { return _progress; } // 0 to 1 while downloading
    bool installsInPlace() const { return _installsInPlace; }
    // Downloading or installing: a new check must not replace what the window shows.
    bool isBusyInstalling() const { return _status == Status::Downloading || _status == Status::Installing; }

    void showChecking();
    void showUpToDate();
    void showAvailable(const QString &version, const QString &releaseNotes);
    void showDownloading(double progress);
    void showInstalling();
    void showInstalled();
    void showFailure(const QString &sentence);

    Q_INVOKABLE void install() { Q_EMIT installRequested(); }
    Q_INVOKABLE void relaunch() { Q_EMIT relaunchRequested(); }

Q_SIGNALS:
    void changed();
    // The window should come up (a check the user started).
    void presentRequested();
    void installRequested();
    void relaunchRequested();

private:
    void set(Status status, double progress = 0);

    Status _status = Status::Idle;
    QString _version;
    QString _currentVersion;
    QString _releaseNotes;
    QString _errorText;
    double _progress = 0;
    bool _installsInPlace = false;
};

} // namespace halvo::update
