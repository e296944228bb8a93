import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Halvo.Components
import Halvo.Content

// The main page: the status disc in the middle; above it the header, the setup card and the
// running session; below it the blocked sites and the preset, or the week and the waiting
// line. Every change of the blocking state animates the page.
Item {
    id: page
    required property ContentViewModel model
    required property ProfileViewModel profile
    readonly property bool blocking: model.isBlocking
    readonly property int pageDuration: 400

    StatusDisc {
        id: disc
        objectName: "statusDisc"
        // Centred in the window; a tall setup card on a short window would cover it, so it
        // then keeps to the free space between the content above and below, smaller if it
        // must, and steps aside when even that is too little.
        readonly property real freeTop: column.y + spacer.y - 4
        readonly property real freeHeight: spacer.height + 8
        readonly property real fit: Math.min(1, freeHeight / implicitHeight)
        readonly property real radius: implicitHeight * fit / 2
        readonly property real centreY: Math.max(freeTop + radius,
                                                 Math.min(page.height / 2, freeTop + freeHeight - radius))
        x: (page.width - width) / 2
        y: centreY - height / 2
        scale: fit
        visible: fit >= 0.6
        blocked: page.blocking
    }

    ColumnLayout {
        id: column
        anchors {
            fill: parent
            leftMargin: 24
            rightMargin: 24
            topMargin: 18
            bottomMargin: 22
        }
        spacing: 12

        Item {
            Layout.fillWidth: true
            implicitHeight: 36
            UpdateChip {
                objectName: "updateChip"
                visible: page.model.showsUpdateChip
                anchors.left: parent.left
                onClicked: page.model.checkForUpdates()
            }
            Button {
                objectName: "avatarButton"
                anchors.right: parent.right
                padding: 0
                focusPolicy: Qt.TabFocus
                contentItem: Avatar {
                    source: page.profile.avatarSource
                    initials: page.profile.initial
                    size: 36
                }
                background: Item { HoverHandler { cursorShape: Qt.PointingHandCursor } }
                onClicked: page.model.showProfile()
            }
        }

        FilterSetupCard {
            objectName: "setupCard"
            Layout.fillWidth: true
            model: page.model.setupCard
        }

        Column {
            objectName: "activeSession"
            Layout.fillWidth: true
            spacing: 8
            visible: opacity > 0
            opacity: page.model.showsActiveSession ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: page.pageDuration; easing.type: Easing.InOutQuad } }
            TextCapsule {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Active session"
                horizontalPadding: 14
                verticalPadding: 7
            }
            SessionTimer {
                objectName: "sessionTimer"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.model.showsTimer
                model: page.model.timer
            }
        }

        Item { id: spacer; Layout.fillHeight: true }

        // The two bottom blocks share one place; the one for the current state is laid out.
        Item {
            id: bottom
            Layout.fillWidth: true
            implicitHeight: page.blocking ? sitesBlock.implicitHeight : waitingBlock.implicitHeight

            Column {
                id: sitesBlock
                objectName: "sitesBlock"
                width: parent.width
                anchors.bottom: parent.bottom
                spacing: 10
                visible: opacity > 0
                opacity: page.model.showsSites ? 1 : 0
                // In from, and out to, the bottom edge of the window.
                transform: Translate {
                    y: page.model.showsSites ? 0 : sitesBlock.height + 22
                    Behavior on y { NumberAnimation { duration: page.pageDuration; easing.type: Easing.InOutQuad } }
                }
                Behavior on opacity { NumberAnimation { duration: page.pageDuration; easing.type: Easing.InOutQuad } }
                BlockedSitesSummary {
                    objectName: "blockedSites"
                    width: parent.width
                    sites: page.model.sites
                }
                FocusPill {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: page.model.focusPillName
                }
            }

            Column {
                id: waitingBlock
                objectName: "waitingBlock"
                width: parent.width
                anchors.bottom: parent.bottom
                spacing: 6
                visible: opacity > 0
                opacity: page.model.showsSites ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: page.pageDuration; easing.type: Easing.InOutQuad } }
                TextCapsule {
                    objectName: "weeklyCapsule"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.model.weeklyText !== ""
                    text: page.model.weeklyText
                    shadowed: true
                }
                BookText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Waiting for a Focus session on your iPhone"
                    size: 11
                    inkOpacity: 0.35
                }
            }
        }
    }
}
