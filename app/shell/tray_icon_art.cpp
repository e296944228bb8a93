/*
 * Draws the tray mark from an SVG resource into square images. trayIcon() gathers one image per
 * common tray size into a QIcon. renderTrayIcon() adds the rounded backdrop for the blocking look.
 */
#include "tray_icon_art.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace halvo::shell {
namespace {

const QString kMark = QStringLiteral(":/Halvo/Components/icons/halvo-mark.svg");

} // namespace

QImage renderTrayIcon(TrayLook look, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, size, size);
    QRectF markBounds = bounds;
    if (look == TrayLook::Blocking) {
        // The outline scales with the icon: 1.2 at the designed 18-point height.
        const qreal line = std::max(1.0, 1.2 * size / 18.0);
        // Inset by half the line width so the stroked outline stays inside the image.
        const QRectF backdrop = bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2);
        painter.setPen(QPen(QColor(255, 255, 255, int(0.65 * 255)), line));
        painter.setBrush(QColor(255, 255, 255, int(0.4 * 255)));
        // A radius of half the height of a square makes the backdrop a circle.
        painter.drawRoundedRect(backdrop, backdrop.height() / 2, backdrop.height() / 2);
        // Shrinks the mark by 13% on each side to sit inside the backdrop: 4.16 pixels at size 32.
        const qreal inset = size * 0.13;
        markBounds = bounds.adjusted(inset, inset, -inset, -inset);
    }
    QSvgRenderer mark(kMark);
    mark.render(&painter, markBounds);
    return image;
}

QIcon trayIcon(TrayLook look)
{
    QIcon icon;
    // Each size is drawn separately rather than scaled from one image, so the outline width
    // follows the formula above.
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(renderTrayIcon(look, size)));
    return icon;
}

} // namespace halvo::shell
