import QtQuick
import QtQuick.Controls.Basic

// An on/off switch without a label: black when on.
Switch {
    id: control
    padding: 0
    focusPolicy: Qt.TabFocus
    indicator: Rectangle {
        implicitWidth: 42
        implicitHeight: 26
        radius: height / 2
        color: control.checked ? "black" : Qt.rgba(0.86, 0.86, 0.87, 1)
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            width: 22
            height: 22
            radius: 11
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, 0.06)
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
