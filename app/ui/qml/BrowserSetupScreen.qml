import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components
import Halvo.Ui

// Asks for the browser extension, then waits until it shows up by itself.
Item {
    id: screen
    required property BrowserSetupViewModel model
    readonly property int minimumWidth: 440
    readonly property int minimumHeight: 480

    Component.onCompleted: model.appear()
    Component.onDestruction: model.disappear()

    OnboardingBackground { anchors.fill: parent }

    Column {
        anchors.centerIn: parent
        width: 320

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            radius: 36
            color: Theme.paper
            SvgIcon {
                anchors.centerIn: parent
                width: 34
                height: 34
                name: "puzzle-piece"
            }
        }
        Item { width: 1; height: 22 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Add the browser extension"
            color: Theme.ink
            font.family: Theme.semiBoldFamily
            font.weight: Theme.semiBoldWeight
            font.pixelSize: Theme.headingSize
        }
        Item { width: 1; height: 12 }
        OnboardingTitle {
            width: 320
            text: "It shows the Halvo page on blocked sites. Click below, then \u201cAdd to your browser\u201d on the store page \u2014 Halvo detects it on its own."
        }
        Item { width: 1; height: 30 }

        Item {
            id: actionArea
            width: parent.width
            height: screen.model.waiting ? waitingArea.implicitHeight : invite.implicitHeight
            Behavior on height { NumberAnimation { duration: Theme.stateDuration; easing.type: Easing.InOutQuad } }

            OnboardingCTA {
                id: invite
                objectName: "getExtensionButton"
                anchors.horizontalCenter: parent.horizontalCenter
                title: "Get the extension"
                visible: opacity > 0
                opacity: screen.model.waiting ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: Theme.stateDuration; easing.type: Easing.InOutQuad } }
                onClicked: screen.model.getExtension()
            }

            Column {
                id: waitingArea
                objectName: "waitingArea"
                width: parent.width
                visible: opacity > 0
                opacity: screen.model.waiting ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: Theme.stateDuration; easing.type: Easing.InOutQuad } }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    ActivityIndicator {
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.mutedInk
                        visible: waitingArea.visible
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Waiting for the extension\u2026"
                        color: Theme.mutedInk
                        font.family: Theme.bookFamily
                        font.weight: Theme.bookWeight
                        font.pixelSize: Theme.bodySize
                    }
                }
                Item { width: 1; height: 14 }
                OnboardingHint {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 300
                    text: "On the store page, click \u201cAdd to your browser\u201d. This continues automatically once it's installed."
                }
                Item { width: 1; height: 16 }
                LinkButton {
                    objectName: "openAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    title: "Open the extension page again"
                    underline: true
                    inkOpacity: 0.5
                    onClicked: screen.model.openStorePageAgain()
                }
                Item { width: 1; height: 14; visible: screen.model.showEscape }
                LinkButton {
                    objectName: "skipButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    title: "Skip for now"
                    inkOpacity: 0.35
                    visible: screen.model.showEscape || opacity > 0
                    opacity: screen.model.showEscape ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: Theme.stateDuration; easing.type: Easing.InOutQuad } }
                    onClicked: screen.model.skip()
                }
            }
        }
    }
}
