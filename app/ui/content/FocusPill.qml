import QtQuick
import Halvo.Components

// "Preset" and the focus preset's name on a white capsule with the card shadow.
Item {
    id: pill
    property string name
    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 18

    SoftShadow { anchors.fill: parent; blur: 8; strength: 0.05; offsetY: 2 }
    Rectangle { anchors.fill: parent; radius: height / 2; color: "white" }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        BookText { text: "Preset"; inkOpacity: 0.45 }
        BookText { objectName: "focusName"; text: pill.name; textFormat: Text.PlainText }
    }
}
