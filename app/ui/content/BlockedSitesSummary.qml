import QtQuick
import Halvo.Content

// The blocked sites row, or the message that this Focus has no sites for the computer.
Item {
    id: summary
    required property BlockedSitesModel sites
    implicitHeight: sites.count > 0 ? scroller.implicitHeight : message.implicitHeight

    BlockedSitesScroller {
        id: scroller
        anchors.fill: parent
        visible: summary.sites.count > 0
        sites: summary.sites
    }
    Column {
        id: message
        objectName: "noSitesMessage"
        width: parent.width
        visible: summary.sites.count === 0
        spacing: 4
        BookText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "No sites set for this Focus on Mac"
            size: 12
            inkOpacity: 0.5
        }
        BookText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Add them under \u201cOn My Mac\u201d on your iPhone"
            size: 11
            inkOpacity: 0.35
        }
    }
}
