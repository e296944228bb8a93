import QtQuick
import Halvo.Components

// One blocked site: its icon (the globe until or unless the icon loads) and its label. Out of
// view it keeps its size but draws nothing: the software renderer walks every drawn item on each
// frame of the window, the timer's too, so a long row would cost on every second.
Item {
    id: capsule
    required property string label
    required property string faviconSource
    property bool inView: true
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        visible: capsule.inView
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
                visible: capsule.inView && status === Image.Ready
            }
            SvgIcon {
                anchors.fill: parent
                visible: capsule.inView && icon.status !== Image.Ready
                name: "globe"
                opacity: 0.25
            }
        }
        Item { // sized by the label, shown or not
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: labelText.implicitWidth
            implicitHeight: labelText.implicitHeight
            BookText {
                id: labelText
                visible: capsule.inView
                text: capsule.label
                textFormat: Text.PlainText
                size: 12
                inkOpacity: 0.7
            }
        }
    }
}
