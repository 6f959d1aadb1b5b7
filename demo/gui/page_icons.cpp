#include "page_icons.h"

#include <QPainter>
#include <QPixmap>

namespace demo {

namespace {

QPixmap canvas(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  return pm;
}

}  // namespace

// A card: a rounded outline with its contact pad.
QIcon issue_icon(const QPalette &palette, int size) {
  QPixmap pm = canvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette.color(QPalette::ButtonText);
  const qreal w = size / 10.0;
  p.setPen(QPen(ink, w));
  const QRectF card(w, size * 0.2, size - 2 * w, size * 0.6);
  p.drawRoundedRect(card, w * 1.5, w * 1.5);
  p.fillRect(QRectF(card.left() + 2 * w, card.top() + 1.8 * w, size * 0.25, size * 0.2), ink);
  p.drawLine(QPointF(card.left() + 2 * w, card.bottom() - 2 * w), QPointF(card.right() - 2 * w, card.bottom() - 2 * w));
  return QIcon(pm);
}

// A question mark in a circle.
QIcon help_icon(const QPalette &palette, int size) {
  QPixmap pm = canvas(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette.color(QPalette::ButtonText);
  const qreal w = size / 10.0;
  p.setPen(QPen(ink, w));
  p.drawEllipse(QRectF(w, w, size - 2 * w, size - 2 * w));
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(static_cast<int>(size * 0.62));
  p.setFont(f);
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("?"));
  return QIcon(pm);
}

}  // namespace demo
