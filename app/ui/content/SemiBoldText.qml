import QtQuick
import Halvo.Components

// Text in the semibold face at a size, in black at an opacity.
Text {
    property int size: 15
    property real inkOpacity: 1
    color: Qt.rgba(0, 0, 0, inkOpacity)
    font.family: Theme.semiBoldFamily
    font.weight: Theme.semiBoldWeight
    font.pixelSize: size
}
