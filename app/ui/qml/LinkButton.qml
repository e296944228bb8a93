import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// A small text-only button, for secondary actions.
Button {
    id: link
    property string title
    property real inkOpacity: 0.5
    property bool underline: false
    padding: 2
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    contentItem: Text {
        text: link.title
        color: Qt.rgba(0, 0, 0, link.hovered ? Math.min(1, link.inkOpacity + 0.2) : link.inkOpacity)
        font.family: Theme.bookFamily
        font.weight: Theme.bookWeight
        font.pixelSize: Theme.hintSize
        font.underline: link.underline
        horizontalAlignment: Text.AlignHCenter
    }
    background: Item {
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        FocusRing { target: link; radius_: 4 }
    }
}
