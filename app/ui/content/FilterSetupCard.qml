import QtQuick
import QtQuick.Layouts
import Halvo.Components
import Halvo.Content

// The card that walks the user through making the filter usable. It follows the filter state
// at once; it enters and leaves sliding from the top with a fade.
Item {
    id: card
    required property FilterSetupCardModel model
    readonly property bool shown: model.visible

    implicitHeight: frame.implicitHeight
    visible: opacity > 0
    opacity: shown ? 1 : 0
    transform: Translate { y: card.shown ? 0 : -24; Behavior on y { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } } }
    Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    Rectangle {
        id: frame
        width: parent.width
        implicitHeight: content.implicitHeight + 32
        radius: 18
        color: "white"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.06)

        ColumnLayout {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 14

            // Wrapping text in a RowLayout measures its height before its width is known.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(16, title.implicitHeight)
                SvgIcon {
                    anchors.verticalCenter: title.lineCount > 1 ? undefined : parent.verticalCenter
                    width: 16
                    height: 16
                    name: "exclamationmark.shield.fill"
                    opacity: 0.75
                }
                SemiBoldText {
                    id: title
                    objectName: "cardTitle"
                    x: 26
                    width: parent.width - 26
                    text: card.model.title
                    wrapMode: Text.WordWrap
                }
            }
            BookText {
                objectName: "cardBody"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.model.body
                textFormat: Text.PlainText
                size: 12
                inkOpacity: 0.5
                wrapMode: Text.Wrap
            }
            Repeater {
                model: card.model.steps
                Item {
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: Math.max(22, stepText.implicitHeight)
                    Rectangle {
                        width: 22
                        height: 22
                        radius: 11
                        color: Qt.rgba(0.93, 0.93, 0.93, 1)
                        SemiBoldText { anchors.centerIn: parent; text: modelData.number; size: 12; inkOpacity: 0.6 }
                    }
                    Column {
                        id: stepText
                        x: 32
                        width: parent.width - 32
                        spacing: 2
                        SemiBoldText { width: parent.width; text: modelData.title; size: 13; wrapMode: Text.WordWrap }
                        BookText { width: parent.width; text: modelData.detail; size: 12; inkOpacity: 0.45; wrapMode: Text.WordWrap }
                    }
                }
            }
            BookText {
                visible: text !== ""
                Layout.fillWidth: true
                text: card.model.note
                size: 11
                inkOpacity: 0.4
                wrapMode: Text.WordWrap
            }
            BookText {
                objectName: "approvalMessage"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.model.approvalMessage
                size: 12
                color: Theme.errorRed
                wrapMode: Text.WordWrap
            }
            PillButton {
                objectName: "cardButton"
                Layout.fillWidth: true
                title: card.model.buttonText
                semiBold: true
                busy: card.model.busy
                enabled: !card.model.busy
                onClicked: card.model.press()
            }
        }
    }
}
