import QtQuick
import Halvo.Components

// The small spinner: twelve fading spokes. It turns only while it is visible.
Item {
    id: indicator
    property color color: Theme.ink
    implicitWidth: 16
    implicitHeight: 16

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: indicator.width / 2 - width / 2
                y: 0
                width: Math.max(1.5, indicator.width / 9)
                height: indicator.height * 0.28
                radius: width / 2
                color: indicator.color
                opacity: 0.15 + 0.85 * (index / 11)
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: indicator.height / 2
                    angle: index * 30
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: indicator.visible
        }
    }
}
