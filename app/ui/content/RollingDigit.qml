import QtQuick

// One digit of the session timer: a new value rolls up into place while the old one leaves.
Item {
    id: cell
    required property string digit
    property alias size: current.size
    implicitWidth: Math.max(current.implicitWidth, previous.implicitWidth)
    implicitHeight: current.implicitHeight
    clip: true

    SemiBoldText { id: previous; anchors.horizontalCenter: parent.horizontalCenter; opacity: 0 }
    SemiBoldText { id: current; anchors.horizontalCenter: parent.horizontalCenter; text: cell.digit; size: 16 }

    property string shown: digit
    onDigitChanged: {
        previous.text = shown
        shown = digit
        roll.restart()
    }

    ParallelAnimation {
        id: roll
        NumberAnimation { target: current; property: "y"; from: cell.height * 0.7; to: 0; duration: 320; easing.type: Easing.OutBack; easing.overshoot: 0.9 }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: 200 }
        NumberAnimation { target: previous; property: "y"; from: 0; to: -cell.height * 0.7; duration: 320; easing.type: Easing.OutCubic }
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: 200 }
    }
}
