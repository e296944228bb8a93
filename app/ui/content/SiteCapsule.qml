import QtQuick
import Halvo.Components

// One blocked site: its icon (the globe until or unless the icon loads) and its label.
Item {
    id: capsule
    required property string label
    required property string faviconSource
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "white"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.06)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 15
            height: 15
            Image {
                id: icon
                anchors.fill: parent
                source: capsule.faviconSource
                sourceSize: Qt.size(30, 30)
                asynchronous: true
                smooth: true
                visible: status === Image.Ready
            }
            SvgIcon {
                anchors.fill: parent
                visible: icon.status !== Image.Ready
                name: "globe"
                opacity: 0.25
            }
        }
        BookText {
            anchors.verticalCenter: parent.verticalCenter
            text: capsule.label
            textFormat: Text.PlainText
            size: 12
            inkOpacity: 0.7
        }
    }
}
