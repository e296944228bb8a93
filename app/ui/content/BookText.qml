import QtQuick
import Halvo.Components

// Text in the book face at a size, in black at an opacity.
Text {
    property int size: 15
    property real inkOpacity: 1
    color: Qt.rgba(0, 0, 0, inkOpacity)
    font.family: Theme.bookFamily
    font.weight: Theme.bookWeight
    font.pixelSize: size
}
