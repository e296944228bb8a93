import QtQuick

// One of the bundled icons by name, rendered crisply at its size.
Image {
    property string name
    source: name ? "qrc:/Halvo/Components/icons/" + name + ".svg" : ""
    sourceSize: Qt.size(width * 2, height * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
}
