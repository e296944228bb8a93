import QtQuick
import Halvo.Components
import Halvo.Content

// The blocked sites as a row of capsules: centred when it fits; otherwise a horizontal strip,
// padded at both ends, that scrolls and fades out at its edges.
Item {
    id: scroller
    required property BlockedSitesModel sites
    readonly property bool overflowing: sitesRow.implicitWidth > width + 1
    implicitHeight: 30

    Flickable {
        id: strip
        objectName: "sitesStrip"
        anchors.fill: parent
        clip: true
        interactive: scroller.overflowing
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: scroller.overflowing ? sitesRow.implicitWidth + 44 : width
        contentHeight: height

        Row {
            id: sitesRow
            objectName: "sitesRow"
            x: scroller.overflowing ? 22 : (strip.width - implicitWidth) / 2
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Repeater {
                model: scroller.sites
                SiteCapsule {
                    inView: x + sitesRow.x + width > strip.contentX && x + sitesRow.x < strip.contentX + strip.width
                }
            }
        }

        // A mouse wheel turns the strip as a trackpad would.
        WheelHandler {
            enabled: scroller.overflowing
            acceptedDevices: PointerDevice.Mouse
            onWheel: (event) => {
                const delta = event.angleDelta.x !== 0 ? event.angleDelta.x : event.angleDelta.y
                strip.contentX = Math.max(0, Math.min(strip.contentWidth - strip.width, strip.contentX - delta / 2))
            }
        }
    }

    component EdgeFade: Rectangle {
        property bool leading
        objectName: leading ? "leadingFade" : "trailingFade"
        visible: scroller.overflowing
        width: Math.round(scroller.width * 0.07)
        height: scroller.height
        x: leading ? 0 : scroller.width - width
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: leading ? Theme.backgroundGray : Qt.rgba(Theme.backgroundGray.r, Theme.backgroundGray.g, Theme.backgroundGray.b, 0) }
            GradientStop { position: 1; color: leading ? Qt.rgba(Theme.backgroundGray.r, Theme.backgroundGray.g, Theme.backgroundGray.b, 0) : Theme.backgroundGray }
        }
    }
    EdgeFade { leading: true }
    EdgeFade { leading: false }
}
