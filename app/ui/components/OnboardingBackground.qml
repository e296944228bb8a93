import QtQuick
import Halvo.Components

Rectangle {
    color: Theme.backgroundGray
}
