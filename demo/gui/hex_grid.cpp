#include "hex_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "hex.h"
#include "texts_qt.h"

namespace demo {

namespace {

// A zone's colours; an invalid colour keeps the grid's own (the palette's).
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

// Relative luminance and contrast ratio, as the accessibility guidelines
// define them.
double luminance(const QColor &c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// A zone's text colour over a cell of the palette's: its hue kept, made
// darker on a light cell and lighter on a dark one until it reads.
QColor readable(QColor text, const QColor &cell) {
  const bool dark_cell = luminance(cell) < 0.18;
  for (int i = 0; i < 20 && HexGrid::contrast(text, cell) < HexGrid::kMinContrast; ++i)
    text = dark_cell ? text.lighter(115) : text.darker(115);
  if (HexGrid::contrast(text, cell) < HexGrid::kMinContrast)
    text = QColor::fromHsl(text.hslHue(), text.hslSaturation(), dark_cell ? 200 : 60);
  return text;
}

enum LookFlag : unsigned {
  kChanged = 1u << 0,
  kSelected = 1u << 1,
  kCaret = 1u << 2,
  kCaretLow = 1u << 3,  // the caret's nibble (bits: the caret's bit in 4..6)
  kCaretBitShift = 4,
};

}  // namespace

double HexGrid::contrast(const QColor &a, const QColor &b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

HexGrid::HexGrid(PageModel &page, QWidget *parent) : QWidget(parent), page_(page) {
  setObjectName("grid");
  setAccessibleName(qtext(Text::NameCardData));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  apply_font();
}

// The system's fixed font, only its family set: the size is inherited, so
// the grid follows the size the user gives the program's text.
void HexGrid::apply_font() {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont f;
  f.setFamilies({fixed.family()});
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  setFont(f);  // FontChange sets the metrics
}

void HexGrid::changeEvent(QEvent *e) {
  if (e->type() == QEvent::FontChange) {
    const QFontMetrics m = fontMetrics();
    digit_ = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
    row_h_ = m.height() + 6;
    top_ = 4;
    addr_w_ = 4 * digit_ + 8;
    hex_w_ = 2 * digit_ + 8;
    hex_pitch_ = hex_w_ + 4;
    char_x_ = addr_w_ + 16 * hex_pitch_ + 2 * digit_;
    char_w_ = digit_ + 4;
    bit_w_ = digit_ + 8;
    bit_pitch_ = bit_w_ + 2;
    bit_hex_x_ = 8 * bit_pitch_ + digit_;
    group_pitch_ = bit_hex_x_ + hex_w_ + 2 * digit_;
    painted_.clear();
    updateGeometry();
    update();
  }
  if (e->type() == QEvent::PaletteChange) {
    painted_.clear();
    update();
  }
  QWidget::changeEvent(e);
}

QSize HexGrid::sizeHint() const {
  const int w = page_.row().bit_view ? addr_w_ + static_cast<int>(PageModel::kBitRowBytes) * group_pitch_
                                     : char_x_ + 16 * (char_w_ + 1) + digit_;
  return {w, 2 * top_ + static_cast<int>(rows()) * row_h_};
}
QSize HexGrid::minimumSizeHint() const { return sizeHint(); }

unsigned HexGrid::rows() const {
  const unsigned in_page = std::min(page_.page_length(), page_.size());
  return (in_page + row_bytes() - 1) / row_bytes();
}

unsigned HexGrid::page_start() const { return (page_.page() - 1) * page_.page_length(); }
unsigned HexGrid::in_page() const { return std::min(page_.page_length(), page_.size() - page_start()); }

QRect HexGrid::cell_rect(unsigned offset_in_page, Area area, unsigned bit) const {
  const int r = static_cast<int>(offset_in_page / row_bytes()), c = static_cast<int>(offset_in_page % row_bytes());
  const int y = top_ + r * row_h_, h = row_h_ - 2;
  if (page_.row().bit_view) {
    const int base = addr_w_ + c * group_pitch_;
    if (area == Area::Bits) return {base + static_cast<int>(std::min(bit, 7u)) * bit_pitch_, y, bit_w_, h};
    if (area == Area::Hex) return {base + bit_hex_x_, y, hex_w_, h};
    return {};
  }
  if (area == Area::Hex) return {addr_w_ + c * hex_pitch_, y, hex_w_, h};
  if (area == Area::Char) return {char_x_ + c * (char_w_ + 1), y, char_w_, h};
  return {};
}

std::optional<HexGrid::Cell> HexGrid::cell_at(QPoint at) const {
  if (at.y() < top_ || at.x() < addr_w_) return std::nullopt;
  const unsigned r = static_cast<unsigned>((at.y() - top_) / row_h_);
  if (r >= rows()) return std::nullopt;
  const int x = at.x() - addr_w_;
  if (page_.row().bit_view) {
    const int g = x / group_pitch_, in = x % group_pitch_;
    if (g >= static_cast<int>(PageModel::kBitRowBytes)) return std::nullopt;
    const unsigned offset = r * PageModel::kBitRowBytes + static_cast<unsigned>(g);
    if (in < 8 * bit_pitch_) {
      if (in % bit_pitch_ >= bit_w_) return std::nullopt;
      return Cell{offset, Area::Bits, static_cast<unsigned>(in / bit_pitch_)};
    }
    if (in >= bit_hex_x_ && in < bit_hex_x_ + hex_w_) return Cell{offset, Area::Hex, 0};
    return std::nullopt;
  }
  if (x < 16 * hex_pitch_) {
    if (x % hex_pitch_ >= hex_w_) return std::nullopt;
    return Cell{r * 16 + static_cast<unsigned>(x / hex_pitch_), Area::Hex, 0};
  }
  const int cx = at.x() - char_x_, pitch = char_w_ + 1;
  if (cx >= 0 && cx < 16 * pitch && cx % pitch < char_w_) return Cell{r * 16 + static_cast<unsigned>(cx / pitch), Area::Char, 0};
  return std::nullopt;
}

// ---- colours -----------------------------------------------------------------

QColor HexGrid::cell_colour(unsigned addr, unsigned bit) const {
  if (selected(addr)) return palette().color(QPalette::Highlight);
  const Zone *z = page_.zone(addr, bit);
  const ZonePaint zp = z ? zone_paint(z->colour) : ZonePaint{};
  return zp.background.isValid() ? zp.background : palette().color(QPalette::AlternateBase);
}

QColor HexGrid::text_colour(unsigned addr, unsigned bit) const {
  if (selected(addr)) return palette().color(QPalette::HighlightedText);
  const Zone *z = page_.zone(addr, bit);
  const ZonePaint zp = z ? zone_paint(z->colour) : ZonePaint{};
  // The zone's own pair as the card's colours have it.
  if (zp.background.isValid()) return zp.text;
  const QColor cell = cell_colour(addr, bit);
  if (zp.text.isValid()) return readable(zp.text, cell);
  // Until the card was read, the bytes are the page's blank image.
  return palette().color(page_.data_read() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
}

// ---- the selection -------------------------------------------------------------

bool HexGrid::selected(unsigned addr) const {
  if (!anchor_) return false;
  const unsigned caret = page_.address();
  if (*anchor_ == caret) return false;
  return addr >= std::min(*anchor_, caret) && addr <= std::max(*anchor_, caret);
}

std::vector<unsigned> HexGrid::selection() const {
  std::vector<unsigned> out;
  if (!anchor_ || *anchor_ == page_.address()) return out;
  const unsigned first = std::min(*anchor_, page_.address()), last = std::max(*anchor_, page_.address());
  for (unsigned a = first; a <= last && a < page_.size(); ++a) out.push_back(a);
  return out;
}

QString HexGrid::selection_hex() const {
  QStringList bytes;
  for (unsigned a : selection()) bytes << QString::asprintf("%02x", page_.byte(a));
  return bytes.join(QLatin1Char(' '));
}

QString HexGrid::selection_text() const {
  QString out;
  for (unsigned a : selection()) {
    const uint8_t v = page_.byte(a);
    out += v >= 0x20 && v <= 0x7E ? QChar(v) : QChar('.');
  }
  return out;
}

void HexGrid::copy_hex() {
  if (!selection().empty()) QGuiApplication::clipboard()->setText(selection_hex());
}

void HexGrid::copy_text() {
  if (!selection().empty()) QGuiApplication::clipboard()->setText(selection_text());
}

void HexGrid::paste() {
  const QString t = QGuiApplication::clipboard()->text();
  if (t.isEmpty()) return;
  std::vector<uint8_t> bytes;
  QString digits = t;
  digits.remove(QRegularExpression(QStringLiteral("\\s")));
  const bool as_hex = page_.area() != Area::Char && hex_to_bytes(digits.toStdString(), &bytes) && !bytes.empty();
  if (!as_hex) {
    bytes.clear();
    // Characters as the character view shows them: one byte each, the
    // printable ASCII ones only.
    for (QChar c : t)
      if (c.unicode() >= 0x20 && c.unicode() <= 0x7E) bytes.push_back(static_cast<uint8_t>(c.unicode()));
  }
  if (bytes.empty()) return;
  anchor_.reset();
  page_.paste(bytes);
  moved(false);
}

void HexGrid::undo() {
  anchor_.reset();
  if (page_.undo()) moved(false);
}

void HexGrid::redo() {
  anchor_.reset();
  if (page_.redo()) moved(false);
}

// ---- painting ----------------------------------------------------------------

HexGrid::Look HexGrid::look(unsigned offset) const {
  const unsigned addr = page_start() + offset;
  Look l;
  l.value = page_.byte(addr);
  if (page_.changed(addr)) l.flags |= kChanged;
  if (selected(addr)) l.flags |= kSelected;
  if (page_.address() == addr) {
    l.flags |= kCaret | page_.bit() << kCaretBitShift;
    if (page_.nibble()) l.flags |= kCaretLow;
  }
  return l;
}

QRegion HexGrid::byte_region(unsigned offset) const {
  QRegion r;
  if (page_.row().bit_view) {
    for (unsigned b = 0; b < 8; ++b) r += cell_rect(offset, Area::Bits, b);
    r += cell_rect(offset, Area::Hex);
  } else {
    r += cell_rect(offset, Area::Hex);
    r += cell_rect(offset, Area::Char);
  }
  return r;
}

void HexGrid::refresh() {
  const unsigned n = in_page();
  const bool whole = painted_.size() != n || painted_page_ != page_.page() || painted_area_ != page_.area() ||
                     painted_read_ != page_.data_read();
  painted_page_ = page_.page();
  painted_area_ = page_.area();
  painted_read_ = page_.data_read();
  if (whole) {
    painted_.assign(n, Look{});
    for (unsigned i = 0; i < n; ++i) painted_[i] = look(i);
    update();
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    const Look l = look(i);
    if (l == painted_[i]) continue;
    painted_[i] = l;
    update(byte_region(i));
  }
}

void HexGrid::paint_cell(QPainter &p, const QRect &box, const QString &s, unsigned addr, unsigned bit) {
  p.fillRect(box, cell_colour(addr, bit));
  QFont f = font();
  // A changed byte stands out by its weight and a line under it, which
  // reads in any palette.
  if (page_.changed(addr)) {
    f.setBold(true);
    f.setUnderline(true);
  }
  p.setFont(f);
  p.setPen(text_colour(addr, bit));
  p.drawText(box, Qt::AlignCenter, s);
}

void HexGrid::paintEvent(QPaintEvent *e) {
  QPainter p(this);
  p.fillRect(e->rect(), palette().color(QPalette::Base));
  const unsigned start = page_start(), n = in_page();
  const bool bits = page_.row().bit_view;

  // Row addresses: the offset in the page, three digits.
  p.setPen(palette().color(QPalette::Text));
  for (unsigned r = 0; r * row_bytes() < n; ++r) {
    const QRect box(0, top_ + static_cast<int>(r) * row_h_, addr_w_ - digit_ / 2, row_h_ - 2);
    if (e->region().intersects(box))
      p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::asprintf("%03x", r * row_bytes()));
  }

  for (unsigned i = 0; i < n; ++i) {
    if (!e->region().intersects(byte_region(i))) continue;
    const unsigned addr = start + i;
    const uint8_t v = page_.byte(addr);
    if (bits) {
      for (unsigned b = 0; b < 8; ++b)
        paint_cell(p, cell_rect(i, Area::Bits, b), (v & (0x80u >> b)) ? "1" : "0", addr, b);
      paint_cell(p, cell_rect(i, Area::Hex), QString::asprintf("%02x", v), addr, 0);
    } else {
      paint_cell(p, cell_rect(i, Area::Hex), QString::asprintf("%02x", v), addr, 0);
      const QChar ch = v >= 0x20 && v <= 0x7E ? QChar(v) : QChar('.');
      paint_cell(p, cell_rect(i, Area::Char), QString(ch), addr, 0);
    }
  }

  // The caret: a frame and a bar under the nibble, character or bit it
  // types into.
  const unsigned caret = page_.offset();
  if (caret >= n || !e->region().intersects(byte_region(caret))) return;
  const Area area = page_.area();
  QRect box = cell_rect(caret, area, page_.bit());
  if (area == Area::Hex) {
    const bool low = bits ? page_.bit() >= 4 : page_.nibble() == 1;
    const int left = box.center().x() - digit_ + (low ? digit_ : 0);
    box = QRect(left, box.top(), digit_, box.height());
  }
  const QColor c = palette().color(selected(start + caret) ? QPalette::HighlightedText : QPalette::Highlight);
  p.setPen(QPen(c, 2));
  p.drawRect(box.adjusted(1, 1, -1, -1));
  p.fillRect(QRect(box.left(), box.bottom() - 2, box.width(), 3), c);
}

// ---- input -------------------------------------------------------------------

void HexGrid::moved(bool keep_selection) {
  if (!keep_selection) anchor_.reset();
  refresh();
  emit cursorMoved();
}

void HexGrid::keyPressEvent(QKeyEvent *e) {
  if (e->matches(QKeySequence::Copy)) {
    if (page_.area() == Area::Char)
      copy_text();
    else
      copy_hex();
    return;
  }
  if (e->matches(QKeySequence::Paste)) return paste();
  if (e->matches(QKeySequence::Undo)) return undo();
  if (e->matches(QKeySequence::Redo)) return redo();

  const bool shift = e->modifiers() & Qt::ShiftModifier;
  auto arrow = [&](Arrow a) {
    // Shift with an arrow makes or grows the selection from where it began.
    if (shift && !anchor_) anchor_ = page_.address();
    page_.arrow(a);
    moved(shift);
  };
  switch (e->key()) {
    case Qt::Key_Escape: page_.toggle_area(); break;
    case Qt::Key_F1: emit helpRequested(); return;
    case Qt::Key_F2: page_.copy_page(); break;
    case Qt::Key_F3: page_.paste_page(); break;
    case Qt::Key_PageUp: page_.page_up(); break;
    case Qt::Key_PageDown: page_.page_down(); break;
    case Qt::Key_Left: return arrow(Arrow::Left);
    case Qt::Key_Right: return arrow(Arrow::Right);
    case Qt::Key_Up: return arrow(Arrow::Up);
    case Qt::Key_Down: return arrow(Arrow::Down);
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
  moved(false);
}

void HexGrid::mousePressEvent(QMouseEvent *e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton) return;
  const std::optional<Cell> c = cell_at(e->position().toPoint());
  if (!c || !page_.click(c->offset, c->area, c->bit)) return;
  // A drag from here selects.
  anchor_ = page_.address();
  moved(true);
}

void HexGrid::mouseMoveEvent(QMouseEvent *e) {
  if (!(e->buttons() & Qt::LeftButton) || !anchor_) return;
  const std::optional<Cell> c = cell_at(e->position().toPoint());
  if (!c || page_start() + c->offset == page_.address()) return;
  if (page_.click(c->offset, c->area, c->bit)) moved(true);
}

void HexGrid::contextMenuEvent(QContextMenuEvent *e) {
  QMenu menu(this);
  const bool any = !selection().empty();
  menu.addAction(qtext(Text::GridCopyHex), this, &HexGrid::copy_hex)->setEnabled(any);
  menu.addAction(qtext(Text::GridCopyText), this, &HexGrid::copy_text)->setEnabled(any);
  menu.addAction(qtext(Text::GridPaste), this, &HexGrid::paste);
  menu.addSeparator();
  menu.addAction(qtext(Text::GridUndo), this, &HexGrid::undo);
  menu.addAction(qtext(Text::GridRedo), this, &HexGrid::redo);
  menu.exec(e->globalPos());
}

}  // namespace demo
