#pragma once
// Writes small RGB images as PNG (RFC 2083) with zlib, for the demo account's photo.

#include <QByteArray>

#include <functional>

namespace halvo::localbackend {

struct Rgb {
    unsigned char r, g, b;
};

QByteArray encodePng(int width, int height, const std::function<Rgb(int x, int y)> &pixel);
// The demo account's avatar: a soft disc with a ring on a coloured background.
QByteArray demoAvatarPng();

} // namespace halvo::localbackend
