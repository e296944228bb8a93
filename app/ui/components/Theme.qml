pragma Singleton
import QtQuick
import Halvo.Components

// Colours, typefaces and type sizes shared by every screen.
QtObject {
    readonly property color backgroundGray: Qt.rgba(0.95, 0.95, 0.96, 1)
    readonly property color placeholderGray: Qt.rgba(0.74, 0.74, 0.76, 1)
    readonly property color mutedInk: Qt.rgba(0, 0, 0, 0.4)
    readonly property color ink: "black"
    readonly property color paper: "white"
    readonly property color errorRed: Qt.rgba(1, 0.23, 0.19, 0.85)

    readonly property string bookFamily: Typefaces.bookFamily
    readonly property int bookWeight: Typefaces.bookWeight
    readonly property string semiBoldFamily: Typefaces.semiBoldFamily
    readonly property int semiBoldWeight: Typefaces.semiBoldWeight

    readonly property int bodySize: 16
    readonly property int hintSize: 13
    readonly property int headingSize: 18
    readonly property int wordmarkSize: 26

    // Step changes of the onboarding screens; state changes of the setup screen.
    readonly property int stepDuration: 280
    readonly property int stateDuration: 250
}
