import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// A white disc with a small icon on it (the back button).
Button {
    id: button
    property string iconName
    implicitWidth: 36
    implicitHeight: 36
    padding: 0
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    contentItem: Item {
        SvgIcon {
            anchors.centerIn: parent
            width: 13
            height: 13
            name: button.iconName
        }
    }
    background: Rectangle {
        radius: width / 2
        color: button.down ? Qt.rgba(0.9, 0.9, 0.91, 1) : Theme.paper
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        FocusRing { target: button }
    }
}
