import QtQuick
import QtQuick.Layouts
import Halvo.Components

// One explanation of the info page: an icon, a title and a detail that wraps.
Rectangle {
    id: row
    required property string icon
    required property string title
    required property string detail
    implicitHeight: content.implicitHeight + 32
    radius: 18
    color: "white"

    RowLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 14
        Item {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            SvgIcon { anchors.centerIn: parent; width: 16; height: 16; name: row.icon; opacity: 0.75 }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            SemiBoldText { text: row.title; Layout.fillWidth: true; wrapMode: Text.WordWrap }
            BookText { text: row.detail; size: 13; inkOpacity: 0.5; Layout.fillWidth: true; wrapMode: Text.WordWrap }
        }
    }
}
