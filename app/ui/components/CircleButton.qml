import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// A white disc with a small icon on it (the back button, the pages' header buttons).
Button {
    id: button
    property string iconName
    property real iconSize: 13
    property real iconOpacity: 1
    property bool outlined: false
    implicitWidth: 36
    implicitHeight: 36
    padding: 0
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    contentItem: Item {
        SvgIcon {
            anchors.centerIn: parent
            width: button.iconSize
            height: button.iconSize
            opacity: button.iconOpacity
            name: button.iconName
        }
    }
    background: Rectangle {
        radius: width / 2
        color: button.down ? Qt.rgba(0.9, 0.9, 0.91, 1) : Theme.paper
        border.width: button.outlined ? 0.5 : 0
        border.color: Qt.rgba(0, 0, 0, 0.08)
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        FocusRing { target: button }
    }
}
