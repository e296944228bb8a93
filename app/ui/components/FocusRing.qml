import QtQuick

// The keyboard focus mark around a control, following its rounded shape.
Rectangle {
    property Item target: parent
    property real radius_: height / 2
    anchors.fill: parent
    anchors.margins: -3
    radius: radius_ + 3
    color: "transparent"
    border.width: 2
    border.color: Qt.rgba(0, 0.48, 1, 0.55)
    visible: target && target.visualFocus === true
}
