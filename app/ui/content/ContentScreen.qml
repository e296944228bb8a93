import QtQuick
import QtQuick.Window
import Halvo.Components
import Halvo.Content

// The window once a user is signed in and set up: the main page, or the profile or info page
// in its place (switching is not animated).
Item {
    id: screen
    required property ContentViewModels models
    readonly property int minimumWidth: 380
    readonly property int minimumHeight: 600
    readonly property int maximumWidth: 460
    readonly property ContentViewModel main: models.main
    // Open and not minimised: only then does the session timer tick.
    readonly property bool onScreen: Window.window !== null && Window.window.visible
                                     && Window.window.visibility !== Window.Minimized

    onOnScreenChanged: main.windowVisible = onScreen
    Component.onCompleted: main.windowVisible = onScreen
    Component.onDestruction: main.windowClosed()

    Rectangle { anchors.fill: parent; color: Theme.backgroundGray }

    MainPage {
        objectName: "mainPage"
        anchors.fill: parent
        visible: screen.main.page === ContentViewModel.Main
        model: screen.main
        profile: screen.models.profile
    }
    ProfilePage {
        objectName: "profilePage"
        anchors.fill: parent
        visible: screen.main.page === ContentViewModel.Profile
        profile: screen.models.profile
        onVisibleChanged: screen.models.profile.shown = visible
        onCloseRequested: screen.main.closeProfile()
        onInfoRequested: screen.main.showInfo()
    }
    InfoPage {
        objectName: "infoPage"
        anchors.fill: parent
        visible: screen.main.page === ContentViewModel.Info
        info: screen.models.info
        onCloseRequested: screen.main.closeInfo()
    }
}
