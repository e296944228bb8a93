import QtQuick
import Halvo.Components

// A line of book text on a capsule, optionally with the card shadow under it.
Item {
    id: capsule
    property alias text: label.text
    property alias size: label.size
    property alias inkOpacity: label.inkOpacity
    property color fill: Theme.paper
    property real horizontalPadding: 16
    property real verticalPadding: 9
    property bool shadowed: false

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding

    SoftShadow {
        anchors.fill: parent
        visible: capsule.shadowed
        blur: 8
        strength: 0.05
        offsetY: 2
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: capsule.fill
    }
    BookText {
        id: label
        anchors.centerIn: parent
    }
}
