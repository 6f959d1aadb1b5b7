#include "hex_grid.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace demo {

namespace {

const QColor kTeal(0, 128, 128);
const QColor kUnread(0, 255, 255);  // cyan until the card was read
const QColor kRead(255, 255, 255);
const QColor kChanged(0, 0, 0);
const QColor kCaret(255, 160, 0);

// A zone's colours; an invalid colour keeps the grid's own.
struct ZonePaint {
  QColor text, background;
};

ZonePaint zone_paint(ZoneColour c) {
  switch (c) {
    case ZoneColour::Default: return {};
    case ZoneColour::Manufacturer: return {QColor(128, 0, 0), {}};
    case ZoneColour::Issuer: return {QColor(0, 255, 0), {}};
    case ZoneColour::CodeProtected: return {QColor(255, 0, 255), {}};
    case ZoneColour::Password: return {QColor(0, 0, 128), QColor(255, 255, 0)};
    case ZoneColour::ErasePassword: return {QColor(255, 255, 255), QColor(0, 0, 255)};
    case ZoneColour::ErrorCounter: return {QColor(255, 255, 255), QColor(255, 0, 0)};
    case ZoneColour::Control: return {QColor(128, 0, 128), {}};
    case ZoneColour::Test: return {QColor(255, 255, 0), {}};
  }
  return {};
}

// Grid columns across the widget: an address column, 16 hexadecimal
// columns and, at half their width, a gap of four and 16 character columns.
constexpr double kColumns = 26.0;
constexpr double kCharColumns = 52.0;
constexpr double kCharFirst = 36.0;  // in character columns
constexpr double kBitCells = 11.0;   // per byte in the bit view: 8 bits, a gap, 2 digits

}  // namespace

HexGrid::HexGrid(PageModel &page, QWidget *parent) : QWidget(parent), page_(page) {
  setObjectName("grid");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

QSize HexGrid::sizeHint() const { return {780, 20 * static_cast<int>(rows() + 1)}; }
QSize HexGrid::minimumSizeHint() const { return {416, 12 * static_cast<int>(rows() + 1)}; }

unsigned HexGrid::rows() const {
  const unsigned in_page = std::min(page_.page_length(), page_.size());
  return (in_page + row_bytes() - 1) / row_bytes();
}

double HexGrid::row_height() const { return height() / (rows() + 1.0); }
double HexGrid::column_unit() const { return width() / kColumns; }
double HexGrid::bit_group() const { return (width() - column_unit()) / PageModel::kBitRowBytes; }

QRect HexGrid::cell_rect(unsigned offset_in_page, Area area, unsigned bit) const {
  const unsigned r = offset_in_page / row_bytes(), c = offset_in_page % row_bytes();
  const double rh = row_height(), u = column_unit();
  const double y = (r + 0.5) * rh;
  if (page_.row().bit_view) {
    const double g = bit_group(), cell = g / kBitCells;
    const double base = u + c * g;
    if (area == Area::Bits) return QRectF(base + bit * cell, y, cell * 0.9, rh * 0.9).toRect();
    if (area == Area::Hex) return QRectF(base + 8.5 * cell, y, cell * 2, rh * 0.9).toRect();
    return {};
  }
  if (area == Area::Hex) return QRectF((c + 1) * u, y, u * 0.92, rh * 0.9).toRect();
  if (area == Area::Char) {
    const double cu = width() / kCharColumns;
    return QRectF((c + kCharFirst) * cu, y, cu * 0.92, rh * 0.9).toRect();
  }
  return {};
}

void HexGrid::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const double rh = row_height(), u = column_unit();
  const bool bits = page_.row().bit_view;
  const double digit_room = bits ? bit_group() / kBitCells : u / 2.4;
  QFont f = font();
  f.setPixelSize(std::max(6, static_cast<int>(std::min(rh * 0.62, digit_room * 1.3))));
  p.setFont(f);

  const unsigned page_start = (page_.page() - 1) * page_.page_length();
  const unsigned in_page = std::min(page_.page_length(), page_.size() - page_start);
  const QColor plain = page_.data_read() ? kRead : kUnread;

  // Row addresses: the offset in the page, three digits within the first
  // column whatever size the cells' digits have.
  QFont small = f;
  small.setPixelSize(std::max(6, std::min(f.pixelSize(), static_cast<int>(u * 0.5))));
  p.setFont(small);
  p.setPen(palette().color(QPalette::WindowText));
  for (unsigned r = 0; r * row_bytes() < in_page; ++r)
    p.drawText(QRectF(0, (r + 0.5) * rh, u * 0.95, rh * 0.9), Qt::AlignRight | Qt::AlignVCenter,
               QString::asprintf("%03x", r * row_bytes()));
  p.setFont(f);

  auto cell = [&](const QRect &box, const QString &s, unsigned addr, unsigned bit) {
    const Zone *z = page_.zone(addr, bit);
    const ZonePaint zp = z ? zone_paint(z->colour) : ZonePaint{};
    p.fillRect(box, zp.background.isValid() ? zp.background : kTeal);
    p.setPen(page_.changed(addr) ? kChanged : zp.text.isValid() ? zp.text : plain);
    p.drawText(box, Qt::AlignCenter, s);
  };
  for (unsigned i = 0; i < in_page; ++i) {
    const unsigned addr = page_start + i;
    const uint8_t v = page_.byte(addr);
    if (bits) {
      for (unsigned b = 0; b < 8; ++b)
        cell(cell_rect(i, Area::Bits, b), (v & (0x80u >> b)) ? "1" : "0", addr, b);
      cell(cell_rect(i, Area::Hex), QString::asprintf("%02x", v), addr, 0);
    } else {
      cell(cell_rect(i, Area::Hex), QString::asprintf("%02x", v), addr, 0);
      const QChar ch = v >= 0x20 && v <= 0x7E ? QChar(v) : QChar('.');
      cell(cell_rect(i, Area::Char), QString(ch), addr, 0);
    }
  }

  // The caret: under the nibble, character or bit it types into.
  const Area area = page_.area();
  QRect box = cell_rect(page_.offset(), area, page_.bit());
  if (area == Area::Hex) {
    const int digit = p.fontMetrics().horizontalAdvance(QChar('0'));
    const bool low = bits ? page_.bit() >= 4 : page_.nibble() == 1;
    const int left = box.center().x() - digit + (low ? digit : 0);
    box = QRect(left, box.top(), digit, box.height());
  }
  p.setPen(QPen(kCaret, 2));
  p.drawRect(box.adjusted(0, 0, -1, -1));
  p.fillRect(QRect(box.left(), box.bottom() - 2, box.width(), 3), kCaret);
}

void HexGrid::moved() {
  update();
  emit cursorMoved();
}

void HexGrid::keyPressEvent(QKeyEvent *e) {
  switch (e->key()) {
    case Qt::Key_Escape: page_.toggle_area(); break;
    case Qt::Key_F1: emit helpRequested(); return;
    case Qt::Key_F2: page_.copy_page(); break;
    case Qt::Key_F3: page_.paste_page(); break;
    case Qt::Key_PageUp: page_.page_up(); break;
    case Qt::Key_PageDown: page_.page_down(); break;
    case Qt::Key_Left: page_.arrow(Arrow::Left); break;
    case Qt::Key_Right: page_.arrow(Arrow::Right); break;
    case Qt::Key_Up: page_.arrow(Arrow::Up); break;
    case Qt::Key_Down: page_.arrow(Arrow::Down); break;
    case Qt::Key_Space: break;  // refreshes the displays only
    default: {
      const QString t = e->text();
      if (t.size() != 1 || t[0].unicode() > 0x7E || !page_.key(static_cast<char>(t[0].unicode()))) {
        QWidget::keyPressEvent(e);
        return;
      }
    }
  }
  e->accept();
  moved();
}

void HexGrid::mousePressEvent(QMouseEvent *e) {
  setFocus(Qt::MouseFocusReason);
  const QPoint at = e->position().toPoint();
  const unsigned page_start = (page_.page() - 1) * page_.page_length();
  const unsigned in_page = std::min(page_.page_length(), page_.size() - page_start);
  const bool bits = page_.row().bit_view;
  for (unsigned i = 0; i < in_page; ++i) {
    if (bits) {
      for (unsigned b = 0; b < 8; ++b)
        if (cell_rect(i, Area::Bits, b).contains(at)) {
          if (page_.click(i, Area::Bits, b)) moved();
          return;
        }
    } else if (cell_rect(i, Area::Char).contains(at)) {
      if (page_.click(i, Area::Char)) moved();
      return;
    }
    if (cell_rect(i, Area::Hex).contains(at)) {
      if (page_.click(i, Area::Hex)) moved();
      return;
    }
  }
}

}  // namespace demo
