import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Halvo.Components
import Halvo.Update

// What the update window shows for each status of its model.
Item {
    id: panel
    required property UpdateWindowModel model
    signal closeRequested()

    readonly property int status: model.status
    readonly property bool showsNotes: (status === UpdateWindowModel.Available || status === UpdateWindowModel.Downloading
                                        || status === UpdateWindowModel.Installing) && model.releaseNotes !== ""
    implicitHeight: column.implicitHeight + 48

    Rectangle {
        anchors.fill: parent
        color: Theme.backgroundGray
    }

    function headline() {
        switch (status) {
        case UpdateWindowModel.Checking: return "Checking for updates…"
        case UpdateWindowModel.UpToDate: return "Halvo is up to date"
        case UpdateWindowModel.Available: return "Halvo " + model.version + " is available"
        case UpdateWindowModel.Downloading: return "Downloading Halvo " + model.version + "…"
        case UpdateWindowModel.Installing: return "Installing Halvo " + model.version + "…"
        case UpdateWindowModel.Installed: return "Halvo " + model.version + " is installed"
        case UpdateWindowModel.Failed:
            return model.version !== "" ? "Halvo " + model.version + " wasn't installed" : "Couldn't check for updates"
        default: return ""
        }
    }
    function detail() {
        switch (status) {
        case UpdateWindowModel.UpToDate: return "You have the newest version, " + model.currentVersion + "."
        case UpdateWindowModel.Available:
            return "You have " + model.currentVersion + "."
                   + (model.installsInPlace ? "" : " Get the new version from its release page.")
        case UpdateWindowModel.Downloading: return Math.round(model.progress * 100) + " % downloaded"
        case UpdateWindowModel.Installing: return "Approve the installation in the window that opens."
        case UpdateWindowModel.Installed: return "Relaunch Halvo to start using it."
        case UpdateWindowModel.Failed: return model.errorText
        default: return ""
        }
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16

        // The mark, the headline with its one-sentence detail, and a spinner while busy. Texts
        // wrap to the width left beside the mark.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(mark.height, texts.height)
            SvgIcon {
                id: mark
                width: 44
                height: 44
                name: "halvo-mark"
            }
            Column {
                id: texts
                anchors.left: mark.right
                anchors.leftMargin: 14
                anchors.right: spinner.visible ? spinner.left : parent.right
                anchors.rightMargin: spinner.visible ? 10 : 0
                spacing: 4
                Text {
                    objectName: "updateHeadline"
                    width: parent.width
                    text: panel.headline()
                    color: Theme.ink
                    font.family: Theme.semiBoldFamily
                    font.weight: Theme.semiBoldWeight
                    font.pixelSize: Theme.headingSize
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "updateDetail"
                    width: parent.width
                    visible: text !== ""
                    text: panel.detail()
                    color: panel.status === UpdateWindowModel.Failed ? Theme.errorRed : Theme.mutedInk
                    font.family: Theme.bookFamily
                    font.weight: Theme.bookWeight
                    font.pixelSize: Theme.hintSize
                    wrapMode: Text.Wrap
                }
            }
            ActivityIndicator {
                id: spinner
                anchors.right: parent.right
                visible: panel.status === UpdateWindowModel.Checking || panel.status === UpdateWindowModel.Installing
            }
        }

        Rectangle {
            objectName: "releaseNotes"
            visible: panel.showsNotes
            radius: 12
            color: Theme.paper
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(notes.implicitHeight + 24, 220)
            ScrollView {
                anchors.fill: parent
                anchors.margins: 12
                contentWidth: availableWidth
                Text {
                    id: notes
                    width: parent.width
                    text: panel.model.releaseNotes
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.ink
                    font.family: Theme.bookFamily
                    font.weight: Theme.bookWeight
                    font.pixelSize: Theme.hintSize
                }
            }
        }

        // The download's progress: a capsule filling from the left.
        Rectangle {
            objectName: "downloadProgress"
            visible: panel.status === UpdateWindowModel.Downloading
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            radius: 3
            color: Qt.rgba(0, 0, 0, 0.08)
            Rectangle {
                width: Math.max(parent.height, parent.width * panel.model.progress)
                height: parent.height
                radius: parent.radius
                color: Theme.ink
            }
        }

        RowLayout {
            spacing: 10
            Layout.alignment: Qt.AlignRight
            // Closing never stops a check or a download; they go on and the window shows their
            // outcome when it comes up again.
            OnboardingCTA {
                objectName: "updateDismiss"
                title: {
                    switch (panel.status) {
                    case UpdateWindowModel.Available:
                    case UpdateWindowModel.Installed: return "Later"
                    case UpdateWindowModel.UpToDate:
                    case UpdateWindowModel.Failed: return "OK"
                    default: return "Close"
                    }
                }
                onClicked: panel.closeRequested()
            }
            OnboardingCTA {
                objectName: "updateInstall"
                visible: panel.status === UpdateWindowModel.Available
                title: panel.model.installsInPlace ? "Install" : "Open Release Page"
                onClicked: panel.model.install()
            }
            OnboardingCTA {
                objectName: "updateRelaunch"
                visible: panel.status === UpdateWindowModel.Installed
                title: "Relaunch"
                onClicked: panel.model.relaunch()
            }
        }
    }
}
