import QtQuick
import Halvo.Components

Text {
    color: Theme.mutedInk
    font.family: Theme.bookFamily
    font.weight: Theme.bookWeight
    font.pixelSize: Theme.hintSize
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
}
