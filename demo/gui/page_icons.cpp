#include "page_icons.h"

#include <QPainter>
#include <QPixmap>
#include <functional>

namespace demo {

namespace {

// An icon drawn with a pen of the palette's button text, a tenth of the
// icon wide.
QIcon drawn(const QPalette &palette, int size, const std::function<void(QPainter &, const QColor &, qreal)> &draw) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette.color(QPalette::ButtonText);
  const qreal w = size / 10.0;
  p.setPen(QPen(ink, w));
  draw(p, ink, w);
  return QIcon(pm);
}

}  // namespace

// A card: a rounded outline with its contact pad.
QIcon issue_icon(const QPalette &palette, int size) {
  return drawn(palette, size, [size](QPainter &p, const QColor &ink, qreal w) {
    const QRectF card(w, size * 0.2, size - 2 * w, size * 0.6);
    p.drawRoundedRect(card, w * 1.5, w * 1.5);
    p.fillRect(QRectF(card.left() + 2 * w, card.top() + 1.8 * w, size * 0.25, size * 0.2), ink);
    p.drawLine(QPointF(card.left() + 2 * w, card.bottom() - 2 * w), QPointF(card.right() - 2 * w, card.bottom() - 2 * w));
  });
}

// A question mark in a circle.
QIcon help_icon(const QPalette &palette, int size) {
  return drawn(palette, size, [size](QPainter &p, const QColor &, qreal w) {
    p.drawEllipse(QRectF(w, w, size - 2 * w, size - 2 * w));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(static_cast<int>(size * 0.62));
    p.setFont(f);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("?"));
  });
}

}  // namespace demo
