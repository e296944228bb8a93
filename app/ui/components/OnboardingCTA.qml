import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// The white call-to-action capsule: a title, or a spinner while loading; its shadow deepens
// under the pointer.
Button {
    id: cta
    property string title
    property bool isLoading: false
    property bool isEnabled: true
    readonly property bool hovering: hover.hovered

    enabled: isEnabled && !isLoading
    leftPadding: 28
    rightPadding: 28
    topPadding: 13
    bottomPadding: 13
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    HoverHandler {
        id: hover
        cursorShape: cta.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: !cta.isLoading
            text: cta.title
            color: cta.isEnabled ? Theme.ink : Theme.mutedInk
            font.family: Theme.bookFamily
            font.weight: Theme.bookWeight
            font.pixelSize: Theme.bodySize
        }
        ActivityIndicator {
            anchors.centerIn: parent
            visible: cta.isLoading
        }
    }

    background: Item {
        implicitHeight: 46
        SoftShadow {
            anchors.fill: parent
            blur: cta.hovering ? 10 : 6
            strength: cta.hovering && cta.isEnabled ? 0.10 : 0.05
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.paper
        }
        FocusRing { target: cta }
    }
}
