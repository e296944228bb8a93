import QtQuick

// The large white disc that reads "Blocking" or "Inactive". A change replaces the label: the
// old one fades and shrinks away while the new one fades and grows in.
Item {
    id: disc
    property bool blocked: false
    implicitWidth: 191
    implicitHeight: 191

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "white"
    }

    component DiscLabel: TextCapsule {
        property bool current
        anchors.centerIn: parent
        fill: Qt.rgba(0.95, 0.95, 0.95, 1)
        verticalPadding: 8
        opacity: current ? 1 : 0
        scale: current ? 1 : 0.9
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
        Behavior on scale { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
    }

    DiscLabel { objectName: "discBlocking"; text: "Blocking"; current: disc.blocked }
    DiscLabel { objectName: "discInactive"; text: "Inactive"; current: !disc.blocked }
}
