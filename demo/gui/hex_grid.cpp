/*
 * A hex editor widget painted by hand over a PageModel. It shows one page of card bytes, either as
 * 16 hex cells and a character pane per row or, in bit view, as eight bit cells and a hex cell per
 * byte, each cell coloured by its zone. Keys, clicks and drags are passed to PageModel, which owns
 * the bytes, the page, the pane and the caret. After each of them moved() refreshes, scrolls the
 * caret into view and emits cursorMoved and, if needed, selectionChanged. The grid itself keeps
 * only the selection anchor and a cache of each byte's last painted look, so refresh repaints just
 * the bytes whose look changed.
 */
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
#include <QScrollArea>
#include <algorithm>
#include <cmath>
#include <functional>

#include "texts_qt.h"

namespace demo {

namespace {

// A zone's colours; an invalid colour keeps the grid's own (the palette's).
struct ZonePaint {
  // An invalid (default) QColor means the palette's colour is used.
  QColor text, background;
};

// Default returns two invalid colours, so both text and cell come from the palette.
ZonePaint zone_paint(ZoneColour c) {
  switch (c) {
    case ZoneColour::Default: return {};
    // Roles with only a text colour are adjusted for contrast against the palette cell in
    // text_colour. Roles with a background (Password, ErasePassword, ErrorCounter) keep their pair
    // unchanged.
    case ZoneColour::Manufacturer: return {QColor(128, 0, 0), {}};
    case ZoneColour::Issuer: return {QColor(0, 255, 0), {}};
    case ZoneColour::CodeProtected: return {QColor(255, 0, 255), {}};
    case ZoneColour::Password: return {QColor(0, 0, 128), QColor(255, 255, 0)};
    case ZoneColour::ErasePassword: return {QColor(255, 255, 255), QColor(0, 0, 255)};
    // A red dark enough for white text to read on it.
    case ZoneColour::ErrorCounter: return {QColor(255, 255, 255), QColor(192, 0, 0)};
    case ZoneColour::Control: return {QColor(128, 0, 128), {}};
    case ZoneColour::Test: return {QColor(255, 255, 0), {}};
  }
  // Reached only for a value outside the enum, which then gets the palette's colours.
  return {};
}

// Relative luminance and contrast ratio, as the accessibility guidelines
// define them.
double luminance(const QColor &c) {
  // Linearises one sRGB channel in 0..1: 0.5 gives about 0.214.
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  // White gives 1.0 and black 0.0.
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// A zone's text colour over a cell of the palette's: its hue kept, made
// darker on a light cell and lighter on a dark one until it reads.
QColor readable(QColor text, const QColor &cell) {
  // A cell with luminance under 0.18 counts as dark, and the text is lightened rather than
  // darkened.
  const bool dark_cell = luminance(cell) < 0.18;
  // Up to 20 steps of 15% each. lighter() can stall on a colour whose value is already at its
  // maximum, hence the fallback below.
  for (int i = 0; i < 20 && HexGrid::contrast(text, cell) < HexGrid::kMinContrast; ++i)
    text = dark_cell ? text.lighter(115) : text.darker(115);
  if (HexGrid::contrast(text, cell) < HexGrid::kMinContrast)
    text = QColor::fromHsl(text.hslHue(), text.hslSaturation(), dark_cell ? 200 : 60);
  return text;
}

// Everything that decides how a byte is drawn is packed into Look::flags, so comparing two Looks
// detects any visible change.
enum LookFlag : unsigned {
  kChanged = 1u << 0,
  kSelected = 1u << 1,
  kCaret = 1u << 2,
  kCaretLow = 1u << 3,  // the caret's nibble
  kDiffers = 1u << 4,
  kStateShift = 5,      // 2 bits: the byte's state
  kCaretBitShift = 8,   // the caret's bit
};

}  // namespace

// Ranges from 1 (same luminance) to 21 (black on white: 1.05 / 0.05).
double HexGrid::contrast(const QColor &a, const QColor &b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

HexGrid::HexGrid(PageModel &page, QWidget *parent) : QWidget(parent), page_(page) {
  // With key compression off, each key press arrives on its own, so every typed digit reaches
  // page_.key separately.
  setAttribute(Qt::WA_KeyCompression, false);
  setObjectName("grid");
  setAccessibleName(qtext(Text::NameCardData));
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent fills its whole rectangle with Base first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // setFont raises FontChange, and changeEvent then fills in every metric that cell_rect and
  // cell_at use.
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
    // Worked example with digit_ 8, height 14 and four address digits: row_h_ 20, addr_w_ 44,
    // hex_w_ 24, hex_pitch_ 28, char_x_ 508, char_w_ 12, bit_w_ 16, bit_pitch_ 18, bit_hex_x_ 152,
    // group_pitch_ 192.
    digit_ = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
    row_h_ = m.height() + 6;
    top_ = 4;
    addr_w_ = static_cast<int>(page_.address_digits()) * digit_ + 12;
    hex_w_ = 2 * digit_ + 8;
    hex_pitch_ = hex_w_ + 4;
    char_x_ = addr_w_ + 16 * hex_pitch_ + 2 * digit_;
    char_w_ = digit_ + 4;
    bit_w_ = digit_ + 8;
    bit_pitch_ = bit_w_ + 2;
    bit_hex_x_ = 8 * bit_pitch_ + digit_;
    group_pitch_ = bit_hex_x_ + hex_w_ + 2 * digit_;
    // Emptying the cache makes the next refresh repaint the whole page.
    painted_.clear();
    updateGeometry();
    update();
  }
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
    painted_.clear();
    update();
  }
  QWidget::changeEvent(e);
}

QSize HexGrid::sizeHint() const {
  // In bit view the width is the address column plus kBitRowBytes byte groups; otherwise it runs
  // to the end of the character pane plus one digit of margin.
  const int w = page_.row().bit_view ? addr_w_ + static_cast<int>(PageModel::kBitRowBytes) * group_pitch_
                                     : char_x_ + 16 * (char_w_ + 1) + digit_;
  return {w, 2 * top_ + static_cast<int>(rows()) * row_h_};
}
// Equal to sizeHint, so the enclosing layout never squeezes the grid below its full size.
QSize HexGrid::minimumSizeHint() const { return sizeHint(); }

unsigned HexGrid::rows() const {
  // Uses the card's whole size rather than the current page's remainder, so every page has the
  // same height. A page_length of 256 with 16 bytes per row gives 16 rows.
  const unsigned in_page = std::min(page_.page_length(), page_.size());
  return (in_page + row_bytes() - 1) / row_bytes();
}

QString HexGrid::row_label(unsigned row) const {
  // Page 2 of 256 bytes, row 3, 16 bytes per row, four digits gives "0130".
  return QString::asprintf("%0*x", static_cast<int>(page_.address_digits()), page_start() + row * row_bytes());
}

// page() counts from 1.
unsigned HexGrid::page_start() const { return (page_.page() - 1) * page_.page_length(); }
// The last page may be shorter: a size of 300 with page_length 256 gives 44 bytes on page 2.
unsigned HexGrid::in_page() const { return std::min(page_.page_length(), page_.size() - page_start()); }

QRect HexGrid::cell_rect(unsigned offset_in_page, Area area, unsigned bit) const {
  const int r = static_cast<int>(offset_in_page / row_bytes()), c = static_cast<int>(offset_in_page % row_bytes());
  const int y = top_ + r * row_h_, h = row_h_ - 2;
  if (page_.row().bit_view) {
    const int base = addr_w_ + c * group_pitch_;
    // Bits past 7 are clamped. An area that the current view lacks gives an empty rectangle, which
    // callers check for.
    if (area == Area::Bits) return {base + static_cast<int>(std::min(bit, 7u)) * bit_pitch_, y, bit_w_, h};
    if (area == Area::Hex) return {base + bit_hex_x_, y, hex_w_, h};
    return {};
  }
  if (area == Area::Hex) return {addr_w_ + c * hex_pitch_, y, hex_w_, h};
  if (area == Area::Char) return {char_x_ + c * (char_w_ + 1), y, char_w_, h};
  return {};
}

std::optional<HexGrid::Cell> HexGrid::cell_at(QPoint at) const {
  // Clicks in the top margin or the address column hit no cell.
  if (at.y() < top_ || at.x() < addr_w_) return std::nullopt;
  const unsigned r = static_cast<unsigned>((at.y() - top_) / row_h_);
  if (r >= rows()) return std::nullopt;
  const int x = at.x() - addr_w_;
  if (page_.row().bit_view) {
    // Splits x into a byte group and a position inside it. Gaps between cells return nothing, so
    // clicking the spacing never moves the caret.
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
    // With hex_pitch_ 28 and hex_w_ 24, x = 60 gives 60 / 28 = 2 and 60 % 28 = 4, so byte r * 16 +
    // 2.
    return Cell{r * 16 + static_cast<unsigned>(x / hex_pitch_), Area::Hex, 0};
  }
  const int cx = at.x() - char_x_, pitch = char_w_ + 1;
  if (cx >= 0 && cx < 16 * pitch && cx % pitch < char_w_) return Cell{r * 16 + static_cast<unsigned>(cx / pitch), Area::Char, 0};
  return std::nullopt;
}

// ---- colours -----------------------------------------------------------------

QColor HexGrid::cell_colour(unsigned addr, unsigned bit) const {
  // The selection highlight overrides the zone's background.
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
  // A byte the card has not given yet (the page's blank image) is set
  // apart in a paler colour that still reads; read and written bytes in
  // the palette's text colour (a written one is slanted, see paint_cell).
  const QColor t = palette().color(QPalette::Text);
  if (page_.state(addr) != ByteState::Blank) return readable(t, cell);
  QColor pale = t;
  // Blends 55% text with 45% cell colour: black text on a white cell becomes a grey of 0.45.
  pale.setRgbF(0.55 * t.redF() + 0.45 * cell.redF(), 0.55 * t.greenF() + 0.45 * cell.greenF(),
               0.55 * t.blueF() + 0.45 * cell.blueF());
  return readable(pale, cell);
}

// ---- the selection -------------------------------------------------------------

bool HexGrid::selected(unsigned addr) const {
  if (!anchor_) return false;
  const unsigned caret = page_.address();
  // An anchor on the caret's own byte selects nothing, so a selection always spans at least two
  // bytes.
  if (*anchor_ == caret) return false;
  return addr >= std::min(*anchor_, caret) && addr <= std::max(*anchor_, caret);
}

std::optional<std::pair<unsigned, unsigned>> HexGrid::selection_range() const {
  const unsigned caret = page_.address();
  if (!anchor_ || *anchor_ == caret) return std::nullopt;
  // The upper end is clamped to the last byte of the card.
  return std::make_pair(std::min(*anchor_, caret), std::min(std::max(*anchor_, caret), page_.size() - 1));
}

std::vector<unsigned> HexGrid::selection() const {
  std::vector<unsigned> out;
  if (const auto r = selection_range())
    for (unsigned a = r->first; a <= r->second; ++a) out.push_back(a);
  return out;
}

QString HexGrid::selection_hex() const {
  QStringList bytes;
  // Gives lowercase pairs separated by spaces, such as "0a 1f".
  for (unsigned a : selection()) bytes << QString::asprintf("%02x", page_.byte(a));
  return bytes.join(QLatin1Char(' '));
}

QString HexGrid::selection_text() const {
  QString out;
  for (unsigned a : selection()) {
    const uint8_t v = page_.byte(a);
    // Printable ASCII shows as itself; every other byte shows as '.'.
    out += v >= 0x20 && v <= 0x7E ? QChar(v) : QChar('.');
  }
  return out;
}

void HexGrid::copy_hex() {
  if (selection_range()) QGuiApplication::clipboard()->setText(selection_hex());
}

void HexGrid::copy_text() {
  if (selection_range()) QGuiApplication::clipboard()->setText(selection_text());
}

void HexGrid::paste() {
  const QString t = QGuiApplication::clipboard()->text();
  if (t.isEmpty()) return;
  // The dropped selection is not used for pasting; PageModel decides where and how the text goes.
  anchor_.reset();
  page_.paste_text(t.toStdString());
  moved(false);
}

void HexGrid::undo() {
  anchor_.reset();
  // moved runs only when PageModel reports that something was undone.
  if (page_.undo()) moved(false);
}

void HexGrid::redo() {
  anchor_.reset();
  if (page_.redo()) moved(false);
}

// On an empty card, size() - 1 wraps, and select refuses the range.
void HexGrid::select_all() { select(0, page_.size() - 1); }

void HexGrid::select(unsigned first, unsigned last) {
  if (first > last || last >= page_.size()) return;
  // The caret goes to first and the anchor to last, so Shift-moves then grow or shrink the
  // selection from its far end.
  page_.go_to(first);
  anchor_ = last;
  moved(true);
}

bool HexGrid::go_to(unsigned addr) {
  if (!page_.go_to(addr)) return false;
  moved(false);
  return true;
}

// ---- painting ----------------------------------------------------------------

HexGrid::Look HexGrid::look(unsigned offset) const {
  const unsigned addr = page_start() + offset;
  // The caret's bit and nibble are recorded only for the caret's byte, so moving within a byte
  // repaints only that byte.
  Look l;
  l.value = page_.byte(addr);
  if (page_.changed(addr)) l.flags |= kChanged;
  if (selected(addr)) l.flags |= kSelected;
  if (page_.differs(addr)) l.flags |= kDiffers;
  l.flags |= static_cast<unsigned>(page_.state(addr)) << kStateShift;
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
  // The whole widget is repainted when the page, the pane or the byte count changes, or when the
  // cache was emptied by a font, palette or style change.
  const bool whole = painted_.size() != n || painted_page_ != page_.page() || painted_area_ != page_.area();
  painted_page_ = page_.page();
  painted_area_ = page_.area();
  if (whole) {
    painted_.assign(n, Look{});
    for (unsigned i = 0; i < n; ++i) painted_[i] = look(i);
    update();
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    const Look l = look(i);
    // Only bytes whose look differs are repainted, each in its own region.
    if (l == painted_[i]) continue;
    painted_[i] = l;
    update(byte_region(i));
  }
}

void HexGrid::paint_cell(QPainter &p, const QRect &box, const QString &s, unsigned addr, unsigned bit) {
  p.fillRect(box, cell_colour(addr, bit));
  QFont f = font();
  // A changed byte stands out by its weight and a line under it, a byte
  // written and not read back by its slant: marks that read in any palette.
  if (page_.changed(addr)) {
    f.setBold(true);
    f.setUnderline(true);
  }
  if (page_.state(addr) == ByteState::Written) f.setItalic(true);
  p.setFont(f);
  p.setPen(text_colour(addr, bit));
  p.drawText(box, Qt::AlignCenter, s);
  // Where the card and a compared file differ: a red frame.
  if (page_.differs(addr)) {
    p.setPen(QPen(QColor(220, 0, 0), 2));
    p.drawRect(box.adjusted(1, 1, -1, -1));
  }
}

// The caret where keys type (a frame and a bar under the nibble, character
// or bit), and its mirror in the other pane (a thin frame round the byte).
void HexGrid::paint_caret(QPainter &p, unsigned offset, Area area, bool typing) {
  const bool bits = page_.row().bit_view;
  QRect box = cell_rect(offset, area, page_.bit());
  if (box.isEmpty()) return;
  // On a selected byte the caret takes the highlighted-text colour, so it shows against the
  // highlight.
  const QColor c = palette().color(selected(page_start() + offset) ? QPalette::HighlightedText : QPalette::Highlight);
  if (!typing) {
    p.setPen(QPen(c, 1, Qt::DashLine));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    return;
  }
  if (area == Area::Hex) {
    // In bit view, bits 4 to 7 (counting from the most significant) are the low nibble of the hex
    // cell.
    const bool low = bits ? page_.bit() >= 4 : page_.nibble() == 1;
    // The bar sits one digit left of the cell's centre for the high nibble and at the centre for
    // the low one.
    const int left = box.center().x() - digit_ + (low ? digit_ : 0);
    box = QRect(left, box.top(), digit_, box.height());
  }
  p.setPen(QPen(c, 2));
  p.drawRect(box.adjusted(1, 1, -1, -1));
  p.fillRect(QRect(box.left(), box.bottom() - 2, box.width(), 3), c);
}

void HexGrid::paintEvent(QPaintEvent *e) {
  QPainter p(this);
  p.fillRect(e->rect(), palette().color(QPalette::Base));
  const unsigned start = page_start(), n = in_page();
  const bool bits = page_.row().bit_view;

  // Row addresses: the card address of the row's first byte, as the
  // address display and the selection give it.
  p.setPen(palette().color(QPalette::Text));
  for (unsigned r = 0; r * row_bytes() < n; ++r) {
    const QRect box(0, top_ + static_cast<int>(r) * row_h_, addr_w_ - digit_, row_h_ - 2);
    if (e->region().intersects(box)) p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, row_label(r));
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

  // The caret in the pane keys type into, and its mirror in the other.
  const unsigned caret = page_.offset();
  // A caret outside this page, or outside the region being repainted, is not drawn.
  if (caret >= n || !e->region().intersects(byte_region(caret))) return;
  const Area area = page_.area();
  const Area other = bits ? (area == Area::Bits ? Area::Hex : Area::Bits) : (area == Area::Hex ? Area::Char : Area::Hex);
  // The mirror is drawn first, so the typing caret paints over it.
  paint_caret(p, caret, other, false);
  paint_caret(p, caret, area, true);
}

// ---- input -------------------------------------------------------------------

void HexGrid::moved(bool keep_selection) {
  // Recorded first, so selectionChanged is also emitted when a selection disappears.
  const bool had = selection_range().has_value();
  if (!keep_selection) anchor_.reset();
  refresh();
  keep_caret_visible();
  emit cursorMoved();
  if (had || selection_range()) emit selectionChanged();
}

// Inside the page's scroll area, the caret's row is scrolled into view.
void HexGrid::keep_caret_visible() {
  // The grid's parent is the scroll area's viewport, and the viewport's parent is the QScrollArea
  // itself.
  QWidget *viewport = parentWidget();
  auto *area = viewport ? qobject_cast<QScrollArea *>(viewport->parentWidget()) : nullptr;
  if (!area) return;
  const QRect r = cell_rect(page_.offset(), page_.area(), page_.bit());
  // Adding top_ to the margin keeps the row's top padding in view as well.
  if (!r.isEmpty()) area->ensureVisible(r.center().x(), r.center().y(), r.width(), r.height() + top_);
}

bool HexGrid::focusNextPrevChild(bool next) {
  (void)next;
  return false;  // keyPressEvent takes Tab and Shift+Tab
}

void HexGrid::keyPressEvent(QKeyEvent *e) {
  // The keypad modifier is dropped, so keypad keys act like the main ones.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  if (e->matches(QKeySequence::Copy)) {
    // Ctrl+C copies characters in the character pane and hex pairs in the others, matching the
    // context menu.
    if (page_.area() == Area::Char)
      copy_text();
    else
      copy_hex();
    return;
  }
  if (e->matches(QKeySequence::Paste)) return paste();
  if (e->matches(QKeySequence::Undo)) return undo();
  // Redo by both of the usual keys, whatever the platform's own is.
  if (e->matches(QKeySequence::Redo) || (ctrl && !shift && e->key() == Qt::Key_Y) ||
      (ctrl && shift && e->key() == Qt::Key_Z))
    return redo();
  if (e->matches(QKeySequence::SelectAll)) return select_all();
  if (ctrl && e->key() == Qt::Key_G) return emit goToRequested();
  if (e->matches(QKeySequence::Find) || (ctrl && e->key() == Qt::Key_F)) return emit findRequested();
  // Plain Tab switches panes inside the grid, so Ctrl+Tab is how focus leaves the grid.
  if (ctrl && e->key() == Qt::Key_Tab) {
    QWidget::focusNextPrevChild(true);
    return;
  }

  // A move with Shift makes or grows the selection from where it began.
  auto move = [&](const std::function<void()> &go) {
    // The anchor is set only on the first shifted move, so later shifted moves grow from the same
    // start.
    if (shift && !anchor_) anchor_ = page_.address();
    go();
    // A move without Shift drops the selection.
    moved(shift);
  };
  const unsigned addr = page_.address(), row = row_bytes();
  // With address 0x37 and 16 bytes per row, the row starts at 0x30.
  const unsigned row_first = addr - addr % row;
  switch (e->key()) {
    case Qt::Key_F1: emit helpRequested(); return;
    case Qt::Key_F2: page_.copy_page(); break;
    case Qt::Key_F3: page_.paste_page(); break;
    case Qt::Key_F4:
      // The difference found becomes the caret; when there is none, the caret stays where it is.
      if (const std::optional<unsigned> d = page_.next_difference(addr, !shift)) page_.go_to(*d);
      break;
    case Qt::Key_PageUp: page_.page_up(); break;
    case Qt::Key_PageDown: page_.page_down(); break;
    case Qt::Key_Left: return move([&] { page_.arrow(Arrow::Left); });
    case Qt::Key_Right: return move([&] { page_.arrow(Arrow::Right); });
    case Qt::Key_Up: return move([&] { page_.arrow(Arrow::Up); });
    case Qt::Key_Down: return move([&] { page_.arrow(Arrow::Down); });
    case Qt::Key_Home: return move([&] { page_.go_to(ctrl ? 0 : row_first); });
    case Qt::Key_End:
      // End stops at the card's last byte: with row_first 0x30, a row of 16 and a size of 0x38, it
      // goes to 0x37.
      return move([&] { page_.go_to(ctrl ? page_.size() - 1 : std::min(row_first + row, page_.size()) - 1); });
    case Qt::Key_Tab:
    case Qt::Key_Backtab: page_.toggle_area(); break;
    case Qt::Key_Escape: e->ignore(); return;  // the page closes
    default: {
      // Space is a character in the character pane; in the others it only
      // refreshes the displays.
      const QString t = e->text();
      // Falls through to accept and moved(false), which refreshes the displays without typing.
      if (e->key() == Qt::Key_Space && page_.area() != Area::Char) break;
      // Only a single character up to 0x7E without Ctrl is offered to page_.key. Anything refused
      // goes to QWidget's default handling.
      if (ctrl || t.size() != 1 || t[0].unicode() > 0x7E || !page_.key(static_cast<char>(t[0].unicode()))) {
        QWidget::keyPressEvent(e);
        return;
      }
    }
  }
  e->accept();
  moved(false);
}

void HexGrid::mousePressEvent(QMouseEvent *e) {
  // The grid takes focus on any button, but only a left click moves the caret.
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton) return;
  const std::optional<Cell> c = cell_at(e->position().toPoint());
  // A click that PageModel refuses changes nothing, not even the selection.
  if (!c || !page_.click(c->offset, c->area, c->bit)) return;
  // A drag from here selects.
  anchor_ = page_.address();
  moved(true);
}

void HexGrid::mouseMoveEvent(QMouseEvent *e) {
  if (!(e->buttons() & Qt::LeftButton) || !anchor_) return;
  const std::optional<Cell> c = cell_at(e->position().toPoint());
  // While the pointer stays on the caret's byte, click is not called again.
  if (!c || page_start() + c->offset == page_.address()) return;
  if (page_.click(c->offset, c->area, c->bit)) moved(true);
}

void HexGrid::contextMenuEvent(QContextMenuEvent *e) {
  QMenu menu(this);
  menu.setObjectName("gridMenu");
  const bool any = selection_range().has_value();
  // The keys are shown beside the items; the grid itself takes them.
  auto add = [&](Text t, void (HexGrid::*slot)(), const QKeySequence &keys) {
    QAction *a = menu.addAction(qtext(t), this, slot);
    a->setShortcut(keys);
    a->setShortcutVisibleInContextMenu(true);
    return a;
  };
  const QKeySequence copy_keys = QKeySequence(QKeySequence::Copy);
  // The Copy key is shown on whichever copy item matches the current pane, as keyPressEvent acts.
  add(Text::GridCopyHex, &HexGrid::copy_hex, page_.area() != Area::Char ? copy_keys : QKeySequence())->setEnabled(any);
  add(Text::GridCopyText, &HexGrid::copy_text, page_.area() == Area::Char ? copy_keys : QKeySequence())->setEnabled(any);
  add(Text::GridPaste, &HexGrid::paste, QKeySequence(QKeySequence::Paste));
  add(Text::GridSelectAll, &HexGrid::select_all, QKeySequence(QKeySequence::SelectAll));
  menu.addSeparator();
  add(Text::GridUndo, &HexGrid::undo, QKeySequence(Qt::CTRL | Qt::Key_Z));
  QAction *redo = add(Text::GridRedo, &HexGrid::redo, QKeySequence(Qt::CTRL | Qt::Key_Y));
  // Both redo keys that keyPressEvent accepts are listed.
  redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
  menu.addSeparator();
  QAction *go = menu.addAction(qtext(Text::GridGoTo), this, [this] { emit goToRequested(); });
  go->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  go->setShortcutVisibleInContextMenu(true);
  QAction *find = menu.addAction(qtext(Text::GridFind), this, [this] { emit findRequested(); });
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  find->setShortcutVisibleInContextMenu(true);
  // exec blocks until an item is chosen or the menu is dismissed.
  menu.exec(e->globalPos());
}

}  // namespace demo
