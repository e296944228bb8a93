import QtQuick
import QtQuick.Layouts
import Halvo.Components
import Halvo.Content

// "How it works": five rows that scroll when the window is small, the browser extension
// button and the version, which stay in place.
Item {
    id: page
    required property InfoViewModel info
    signal closeRequested()

    ColumnLayout {
        anchors {
            fill: parent
            leftMargin: 24
            rightMargin: 24
            topMargin: 18
            bottomMargin: 24
        }
        spacing: 20

        RowLayout {
            Layout.fillWidth: true
            SemiBoldText { text: "How it works"; size: 22 }
            Item { Layout.fillWidth: true }
            CircleButton { objectName: "closeInfoButton"; iconName: "xmark"; iconSize: 13; iconOpacity: 0.5; outlined: true; onClicked: page.closeRequested() }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Flickable {
                id: flick
                objectName: "infoRows"
                anchors.fill: parent
                contentHeight: rows.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: rows
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: page.info.rows
                        InfoRow {
                            required property var modelData
                            width: rows.width
                            icon: modelData.icon
                            title: modelData.title
                            detail: modelData.detail
                        }
                    }
                }
            }
            // A row cut off at the bottom edge fades out, so the list reads as one that scrolls.
            Rectangle {
                objectName: "infoRowsFade"
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 36
                visible: flick.contentY + flick.height < flick.contentHeight - 1
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(Theme.backgroundGray.r, Theme.backgroundGray.g, Theme.backgroundGray.b, 0) }
                    GradientStop { position: 1; color: Theme.backgroundGray }
                }
            }
        }

        PillButton {
            objectName: "extensionButton"
            Layout.fillWidth: true
            title: "Get the browser extension"
            verticalPadding: 13
            onClicked: page.info.openExtensionStorePage()
        }

        BookText {
            objectName: "versionLine"
            Layout.alignment: Qt.AlignHCenter
            text: page.info.versionLine
            size: 12
            inkOpacity: 0.35
        }
    }
}
