import QtQuick

// One digit of the session timer: a new value rolls up into place while the old one leaves, both
// moved by a spring (response 0.32 s, damping fraction 0.85). The roll ends once the spring is
// within a fifth of a pixel of rest, so the window draws no frame that would show nothing new.
Item {
    id: cell
    required property string digit
    property alias size: current.size
    implicitWidth: Math.max(current.implicitWidth, previous.implicitWidth)
    implicitHeight: current.implicitHeight
    clip: true

    readonly property real travel: height * 0.7
    // 0 when a new digit arrives, 1 at rest.
    property real progress: 1

    readonly property real settle: spring(roll.duration / 1000)
    function spring(t) {
        const omega = 2 * Math.PI / 0.32, zeta = 0.85
        const decay = zeta * omega, omegaD = omega * Math.sqrt(1 - zeta * zeta)
        return 1 - Math.exp(-decay * t) * (Math.cos(omegaD * t) + decay / omegaD * Math.sin(omegaD * t))
    }
    // The spring's way so far, scaled so the roll ends exactly in place.
    readonly property real moved: spring(progress * roll.duration / 1000) / settle
    readonly property real faded: Math.min(1, progress * roll.duration / 200)

    SemiBoldText {
        id: previous
        anchors.horizontalCenter: parent.horizontalCenter
        y: -cell.moved * cell.travel
        opacity: 1 - cell.faded
        visible: cell.progress < 1
    }
    SemiBoldText {
        id: current
        anchors.horizontalCenter: parent.horizontalCenter
        y: (1 - cell.moved) * cell.travel
        opacity: cell.faded
        text: cell.digit
        size: 16
    }

    property string shown: digit
    onDigitChanged: {
        previous.text = shown
        shown = digit
        roll.restart()
    }

    NumberAnimation { id: roll; target: cell; property: "progress"; from: 0; to: 1; duration: 220 }
}
