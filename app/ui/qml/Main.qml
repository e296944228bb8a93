import QtQuick
import QtQuick.Window
import Halvo.Components
import Halvo.Content
import Halvo.Ui

// The one window. Its screen follows the root model; the screen's items exist only while the
// window is shown, so closing the window forgets what a screen held, as designed.
Window {
    id: window
    required property RootViewModel root
    required property SignInViewModel signIn
    required property BrowserSetupViewModel browserSetup
    required property ContentViewModels content

    title: "Halvo"
    width: 380
    height: 640
    color: Theme.backgroundGray
    minimumWidth: screenLoader.item ? screenLoader.item.minimumWidth : 0
    minimumHeight: screenLoader.item ? screenLoader.item.minimumHeight : 0
    maximumWidth: screenLoader.item && screenLoader.item.maximumWidth ? screenLoader.item.maximumWidth : 16777215
    // A screen with a larger minimum makes the window grow to it.
    onMinimumWidthChanged: if (width < minimumWidth) width = minimumWidth
    onMinimumHeightChanged: if (height < minimumHeight) height = minimumHeight

    // Linux habits: Ctrl+W closes the window (Halvo stays in the tray), Ctrl+Q quits.
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: window.close()
    }
    Shortcut {
        sequences: [StandardKey.Quit]
        onActivated: Qt.quit()
    }

    Loader {
        id: screenLoader
        objectName: "screenLoader"
        anchors.fill: parent
        active: window.visible
        sourceComponent: {
            switch (window.root.screen) {
            case RootViewModel.SignIn: return signInScreen
            case RootViewModel.BrowserSetup: return browserSetupScreen
            default: return contentScreen
            }
        }
    }

    Component {
        id: signInScreen
        SignInScreen { objectName: "signInScreen"; model: window.signIn }
    }
    Component {
        id: browserSetupScreen
        BrowserSetupScreen { objectName: "browserSetupScreen"; model: window.browserSetup }
    }
    Component {
        id: contentScreen
        ContentScreen { objectName: "contentScreen"; models: window.content }
    }
}
