import QtQuick
import Halvo.Components
import Halvo.Content

// The main content while the user is signed in and set up.
Item {
    id: screen
    required property ContentViewModels models
    readonly property int minimumWidth: 380
    readonly property int minimumHeight: 560

    OnboardingBackground { anchors.fill: parent }

    Column {
        anchors.centerIn: parent
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Halvo"
            color: Theme.ink
            font.family: Theme.semiBoldFamily
            font.weight: Theme.semiBoldWeight
            font.pixelSize: Theme.wordmarkSize
        }
        OnboardingTitle {
            anchors.horizontalCenter: parent.horizontalCenter
            text: screen.models.isBlocking ? "Blocking" : "Not blocking"
        }
    }
}
