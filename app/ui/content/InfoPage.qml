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

        Flickable {
            objectName: "infoRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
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
