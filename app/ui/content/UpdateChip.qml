import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// The black "Update" chip of the header.
Button {
    id: chip
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 36
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    contentItem: Row {
        spacing: 5
        SvgIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            name: "arrow.down.circle.fill"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Update"
            color: "white"
            font.family: Theme.semiBoldFamily
            font.weight: Theme.semiBoldWeight
            font.pixelSize: 12
        }
    }
    background: Rectangle {
        radius: height / 2
        color: chip.down ? Qt.rgba(0.2, 0.2, 0.2, 1) : chip.hovered ? Qt.rgba(0.12, 0.12, 0.12, 1) : "black"
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
