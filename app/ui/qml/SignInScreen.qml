import QtQuick
import QtQuick.Controls.Basic
import Halvo.Components
import Halvo.Ui

// Sign-in in up to three steps: the method, then e-mail and password.
Item {
    id: screen
    required property SignInViewModel model
    readonly property int minimumWidth: 440
    readonly property int minimumHeight: 520

    // What was typed is forgotten when the screen leaves the window.
    Component.onDestruction: {
        stepWatcher.enabled = false
        model.reset()
    }

    OnboardingBackground { anchors.fill: parent }

    CircleButton {
        id: backButton
        objectName: "backButton"
        x: 16
        y: 16
        iconName: "chevron-left"
        visible: screen.model.step !== SignInViewModel.Options
        onClicked: screen.model.back()
    }

    Column {
        id: content
        anchors.centerIn: parent
        width: 320

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Halvo"
            color: Theme.ink
            font.family: Theme.semiBoldFamily
            font.weight: Theme.semiBoldWeight
            font.pixelSize: Theme.wordmarkSize
        }
        Item { width: 1; height: 14 }

        StackView {
            id: steps
            width: parent.width
            height: currentItem ? currentItem.implicitHeight : 0
            clip: false
            initialItem: stepComponent(screen.model.step)

            Behavior on height {
                NumberAnimation { duration: Theme.stepDuration; easing.type: Easing.InOutQuad }
            }
            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: steps.width; to: 0; duration: Theme.stepDuration; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.stepDuration; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: 0; to: -steps.width; duration: Theme.stepDuration; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.stepDuration; easing.type: Easing.InOutQuad }
                }
            }
        }
    }

    Connections {
        id: stepWatcher
        target: screen.model
        function onStepChanged() { steps.replace(screen.stepComponent(screen.model.step)) }
    }

    function stepComponent(step) {
        switch (step) {
        case SignInViewModel.Email: return emailStep
        case SignInViewModel.Password: return passwordStep
        default: return optionsStep
        }
    }

    Component {
        id: optionsStep
        Column {
            objectName: "optionsStep"
            width: 320
            OnboardingTitle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(300, implicitWidth)
                text: "Sign in with the account you use on your iPhone."
            }
            Item { width: 1; height: 32 }
            Column {
                spacing: 12
                anchors.horizontalCenter: parent.horizontalCenter
                ProviderButton {
                    objectName: "appleButton"
                    title: "Continue with Apple"
                    iconName: "apple-logo"
                    iconSize: 17
                    iconLift: 1
                    fill: Theme.ink
                    ink: Theme.paper
                    dimmed: screen.model.isLoading
                    enabled: !screen.model.isLoading
                    onClicked: screen.model.signInWith(SignInViewModel.Apple)
                }
                ProviderButton {
                    objectName: "googleButton"
                    title: "Continue with Google"
                    iconName: "google-g"
                    outlined: true
                    dimmed: screen.model.isLoading
                    enabled: !screen.model.isLoading
                    onClicked: screen.model.signInWith(SignInViewModel.Google)
                }
                OnboardingCTA {
                    objectName: "emailButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    title: "Continue with email"
                    onClicked: screen.model.continueWithEmail()
                }
            }
            Item { width: 1; height: 16; visible: screen.model.isLoading }
            ActivityIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: screen.model.isLoading
            }
            Item { width: 1; height: 8; visible: screen.model.isWaitingForBrowser }
            LinkButton {
                objectName: "cancelBrowserButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: screen.model.isWaitingForBrowser
                title: "Cancel"
                onClicked: screen.model.cancel()
            }
            Item { width: 1; height: 16; visible: screen.model.errorMessage.length > 0 }
            OnboardingHint {
                objectName: "errorHint"
                width: 320
                visible: screen.model.errorMessage.length > 0
                text: screen.model.errorMessage
                color: Theme.errorRed
            }
        }
    }

    Component {
        id: emailStep
        Column {
            objectName: "emailStep"
            width: 320
            OnboardingTitle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(300, implicitWidth)
                text: "Enter your email."
            }
            Item { width: 1; height: 36 }
            StackView.onActivated: emailField.input.forceActiveFocus()
            OnboardingInputField {
                id: emailField
                objectName: "emailField"
                width: 320
                placeholder: "Email"
                text: screen.model.email
                onEdited: (text) => screen.model.email = text
                onSubmitted: screen.model.continueToPassword()
            }
            Item { width: 1; height: 28 }
            OnboardingCTA {
                objectName: "continueButton"
                anchors.horizontalCenter: parent.horizontalCenter
                title: "Continue"
                isEnabled: screen.model.canContinue
                onClicked: screen.model.continueToPassword()
            }
        }
    }

    Component {
        id: passwordStep
        Column {
            objectName: "passwordStep"
            width: 320
            OnboardingTitle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(300, implicitWidth)
                text: "Enter your password."
            }
            Item { width: 1; height: 36 }
            StackView.onActivated: passwordField.input.forceActiveFocus()
            OnboardingInputField {
                id: passwordField
                objectName: "passwordField"
                width: 320
                placeholder: "Password"
                isSecure: true
                text: screen.model.password
                onEdited: (text) => screen.model.password = text
                onSubmitted: screen.model.submit()
            }
            Item { width: 1; height: 14; visible: screen.model.errorMessage.length > 0 }
            OnboardingHint {
                objectName: "errorHint"
                width: 320
                visible: screen.model.errorMessage.length > 0
                text: screen.model.errorMessage
                color: Theme.errorRed
            }
            Item { width: 1; height: 26 }
            OnboardingCTA {
                objectName: "signInButton"
                anchors.horizontalCenter: parent.horizontalCenter
                title: "Sign in"
                isLoading: screen.model.isLoading
                isEnabled: screen.model.canSubmit
                onClicked: screen.model.submit()
            }
        }
    }
}
