import QtQuick

// A blurred drop shadow under a rounded shape, drawn as stacked translucent outlines so that it
// looks the same with or without a GPU. Put it behind the shape, filling it.
Item {
    id: shadow
    property real radius: height / 2
    property real blur: 6
    property real strength: 0.05
    property real offsetY: 2

    Repeater {
        model: Math.max(1, Math.round(shadow.blur))
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * shadow.blur / Math.max(1, Math.round(shadow.blur)) / 2
            x: -spread
            y: -spread + shadow.offsetY
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(0, 0, 0, shadow.strength / Math.max(1, Math.round(shadow.blur)) * 1.6)
        }
    }
}
