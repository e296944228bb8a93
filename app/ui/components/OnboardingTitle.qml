import QtQuick
import Halvo.Components

Text {
    color: Theme.ink
    font.family: Theme.bookFamily
    font.weight: Theme.bookWeight
    font.pixelSize: Theme.bodySize
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    lineHeight: 1.1
}
