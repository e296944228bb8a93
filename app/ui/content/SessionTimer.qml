import QtQuick
import Halvo.Components
import Halvo.Content

// The running time of the session on a white capsule: hours from one hour on, then minutes
// and seconds, each number rolling digit by digit as it changes.
Item {
    id: timer
    required property SessionTimerModel model
    implicitWidth: groups.implicitWidth + 32
    implicitHeight: groups.implicitHeight + 16

    Rectangle { anchors.fill: parent; radius: height / 2; color: "white" }

    FontMetrics { id: numberMetrics; font.family: Theme.semiBoldFamily; font.weight: Theme.semiBoldWeight; font.pixelSize: 16 }
    FontMetrics { id: unitMetrics; font.family: Theme.bookFamily; font.weight: Theme.bookWeight; font.pixelSize: 13 }

    component Group: Item {
        id: group
        required property string number
        required property string unit
        implicitWidth: digits.implicitWidth + 1 + unitText.implicitWidth
        implicitHeight: digits.implicitHeight
        Row {
            id: digits
            Repeater {
                model: group.number.length
                RollingDigit { required property int index; digit: group.number.charAt(index) }
            }
        }
        BookText {
            id: unitText
            x: digits.implicitWidth + 1
            // On the numbers' baseline.
            y: numberMetrics.ascent - unitMetrics.ascent
            text: group.unit
            size: 13
            inkOpacity: 0.45
        }
    }

    Row {
        id: groups
        objectName: "timerGroups"
        anchors.centerIn: parent
        spacing: 5
        Group { objectName: "timerHours"; visible: timer.model.hours !== ""; number: timer.model.hours; unit: "h" }
        Group { objectName: "timerMinutes"; number: timer.model.minutes; unit: "m" }
        Group { objectName: "timerSeconds"; number: timer.model.seconds; unit: "s" }
    }
}
