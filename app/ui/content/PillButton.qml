import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// A full-width capsule button: black with white words, or tinted (sign out).
Button {
    id: button
    property string title
    property color fill: "black"
    property color ink: "white"
    property bool semiBold: false
    property bool busy: false
    verticalPadding: 11
    leftPadding: 16
    rightPadding: 16
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: !button.busy
            text: button.title
            color: button.ink
            font.family: button.semiBold ? Theme.semiBoldFamily : Theme.bookFamily
            font.weight: button.semiBold ? Theme.semiBoldWeight : Theme.bookWeight
            font.pixelSize: 15
        }
        ActivityIndicator {
            anchors.centerIn: parent
            visible: button.busy
            color: button.ink
        }
    }
    background: Rectangle {
        radius: height / 2
        color: button.fill
        opacity: button.down ? 0.8 : button.hovered ? 0.9 : 1
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
