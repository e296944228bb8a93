import QtQuick
import Halvo.Components

// The user's round picture: the photo filling the circle, or the initial on grey.
Item {
    id: avatar
    property string source // an image address; empty: no photo
    property string initials
    property real size: 36
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(0.92, 0.92, 0.92, 1)
        visible: photo.status !== Image.Ready
        SemiBoldText {
            anchors.centerIn: parent
            text: avatar.initials
            size: Math.round(avatar.size * 0.4)
            inkOpacity: 0.6
        }
    }
    Image {
        id: photo
        objectName: "avatarPhoto"
        anchors.fill: parent
        source: avatar.source
        // The provider crops it to a circle at the pixel size drawn.
        sourceSize: Qt.size(avatar.size * 2, avatar.size * 2)
        asynchronous: true
        smooth: true
        visible: status === Image.Ready
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.08)
    }
}
