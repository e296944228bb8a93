import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// "Continue with …": a filled capsule with the provider's mark and name.
Button {
    id: button
    property string title
    property string iconName
    property real iconSize: 18
    property real iconLift: 0
    property color fill: Theme.paper
    property color ink: Theme.ink
    property bool outlined: false
    property bool dimmed: false

    implicitWidth: 320
    implicitHeight: 52
    opacity: dimmed ? 0.55 : 1
    padding: 0
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 10
            SvgIcon {
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -button.iconLift
                width: button.iconSize
                height: button.iconSize
                name: button.iconName
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.title
                color: button.ink
                font.family: Theme.bookFamily
                font.weight: Theme.bookWeight
                font.pixelSize: Theme.bodySize
            }
        }
    }
    background: Rectangle {
        radius: height / 2
        color: button.fill
        border.width: button.outlined ? 1 : 0
        border.color: Qt.rgba(0, 0, 0, 0.11)
        HoverHandler { cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        FocusRing { target: button }
    }
}
