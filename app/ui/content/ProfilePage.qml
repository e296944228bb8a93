import QtQuick
import QtQuick.Layouts
import Halvo.Components
import Halvo.Content

// Who is signed in, launch at login, and signing out. The header leads on to the info page
// and back to the main page.
Item {
    id: page
    required property ProfileViewModel profile
    signal closeRequested()
    signal infoRequested()

    ColumnLayout {
        anchors {
            fill: parent
            leftMargin: 24
            rightMargin: 24
            topMargin: 18
            bottomMargin: 24
        }
        spacing: 24

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            SemiBoldText { text: "Profile"; size: 22 }
            Item { Layout.fillWidth: true }
            CircleButton { objectName: "infoButton"; iconName: "info"; iconSize: 15; iconOpacity: 0.5; outlined: true; onClicked: page.infoRequested() }
            CircleButton { objectName: "closeProfileButton"; iconName: "xmark"; iconSize: 13; iconOpacity: 0.5; outlined: true; onClicked: page.closeRequested() }
        }

        Rectangle {
            objectName: "identityCard"
            Layout.fillWidth: true
            implicitHeight: identity.implicitHeight + 56
            radius: 28
            color: "white"

            Column {
                id: identity
                anchors { top: parent.top; topMargin: 28; horizontalCenter: parent.horizontalCenter }
                width: parent.width - 32
                spacing: 14

                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 108
                    height: 108 + 8
                    Avatar {
                        x: 6
                        y: 14
                        size: 96
                        source: page.profile.avatarSource
                        initials: page.profile.initial
                    }
                    Rectangle {
                        y: 8
                        width: 108
                        height: 108
                        radius: 54
                        color: "transparent"
                        border.width: 3
                        border.color: Qt.rgba(0, 0, 0, 0.06)
                    }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    SemiBoldText {
                        objectName: "displayName"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: page.profile.displayName
                        size: 22
                    }
                    BookText {
                        objectName: "handle"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        visible: text !== ""
                        text: page.profile.handle
                        inkOpacity: 0.45
                    }
                }
                TextCapsule {
                    objectName: "memberSince"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.profile.memberText !== ""
                    text: page.profile.memberText
                    fill: Qt.rgba(0.95, 0.95, 0.95, 1)
                    size: 11
                    inkOpacity: 0.55
                    horizontalPadding: 12
                    verticalPadding: 6
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: launchRow.implicitHeight + 28
            radius: 18
            color: "white"
            RowLayout {
                id: launchRow
                anchors { fill: parent; leftMargin: 18; rightMargin: 18; topMargin: 14; bottomMargin: 14 }
                ColumnLayout {
                    spacing: 2
                    BookText { text: "Launch at login" }
                    BookText { text: "Keep blocking in sync with your iPhone"; size: 11; inkOpacity: 0.45 }
                }
                Item { Layout.fillWidth: true }
                LaunchSwitch {
                    objectName: "launchAtLogin"
                    checked: page.profile.launchAtLogin
                    onToggled: page.profile.setLaunchAtLogin(checked)
                }
            }
        }

        Item { Layout.fillHeight: true }

        PillButton {
            objectName: "signOutButton"
            Layout.fillWidth: true
            title: "Sign out"
            fill: Qt.rgba(1, 0.23, 0.19, 0.1)
            ink: Qt.rgba(1, 0.23, 0.19, 1)
            verticalPadding: 12
            onClicked: page.profile.signOut()
        }
    }
}
