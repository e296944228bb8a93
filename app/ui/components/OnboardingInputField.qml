import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components

// A white rounded field with a centred placeholder; the caller owns the text.
Item {
    id: field
    property string placeholder
    property string text
    property bool isSecure: false
    property alias input: editor
    // The user typed: the caller stores the new text.
    signal edited(string text)
    signal submitted()

    implicitWidth: 320
    implicitHeight: 55

    Rectangle {
        anchors.fill: parent
        radius: 11
        color: Theme.paper
        border.width: editor.activeFocus ? 1 : 0
        border.color: Qt.rgba(0, 0, 0, 0.12)
    }

    Text {
        anchors.centerIn: parent
        visible: field.text.length === 0
        text: field.placeholder
        color: Theme.placeholderGray
        font.family: Theme.bookFamily
        font.weight: Theme.bookWeight
        font.pixelSize: Theme.bodySize
    }

    TextField {
        id: editor
        anchors.fill: parent
        leftPadding: 16
        rightPadding: 16
        background: null
        text: field.text
        echoMode: field.isSecure ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        color: Theme.ink
        selectionColor: Qt.rgba(0, 0.48, 1, 0.3)
        selectedTextColor: Theme.ink
        font.family: Theme.bookFamily
        font.weight: Theme.bookWeight
        font.pixelSize: Theme.bodySize
        onTextEdited: field.edited(text)
        onAccepted: field.submitted()
    }
}
