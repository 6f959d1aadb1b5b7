// The memory grid of a card page: the current page of the PageModel as rows
// of hexadecimal cells with the characters beside them, or, on the pages
// with a bit view, as eight bit cells and the hexadecimal value per byte.
// The widget paints the model, hands it keys, clicks and pastes, and keeps
// a selection of bytes for the system clipboard; every rule of editing
// (nibbles, locks, the change list, undo) stays in the model.
//
// It behaves as the hexadecimal editors engineers know: rows labelled with
// their absolute card address; the caret shown in both panes and Tab
// switching between them; Home/End (the row), Ctrl+Home/Ctrl+End (the
// card), Ctrl+A, Shift to select; Ctrl+G and Ctrl+F ask the page for its
// go-to and find bars; F4/Shift+F4 go to the next or previous byte where
// the card and a compared file differ; Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z.
// Escape is left to the page (it closes it).
//
// Cells are sized from the fixed font's metrics at the user's font size;
// a click finds its cell by arithmetic. refresh() compares what the model
// shows now with what was last painted and repaints only the cells that
// differ, so a key redraws a byte or two, not the page.
#pragma once

#include <QColor>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <optional>
#include <vector>

#include "page_model.h"

namespace demo {

class HexGrid : public QWidget {
  Q_OBJECT
 public:
  explicit HexGrid(PageModel &page, QWidget *parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Where a cell of the current page lies (the cell's whole box); empty for
  // an area the page has not got.
  QRect cell_rect(unsigned offset_in_page, Area area, unsigned bit = 0) const;
  // The cell under a point, if any.
  struct Cell {
    unsigned offset;  // in the page
    Area area;
    unsigned bit;
  };
  std::optional<Cell> cell_at(QPoint at) const;
  // Rows of the current grid, and the label a row shows: the card address
  // of its first byte in hexadecimal.
  unsigned rows() const;
  QString row_label(unsigned row) const;

  // The selected bytes (card addresses, first to last), empty when none;
  // the first and last of them.
  std::vector<unsigned> selection() const;
  std::optional<std::pair<unsigned, unsigned>> selection_range() const;
  // The selection as the clipboard gets it: "0a ff 41" or "..A".
  QString selection_hex() const;
  QString selection_text() const;
  void copy_hex();
  void copy_text();
  // The clipboard's text from the cursor on: bytes in the usual hexadecimal
  // notations in the hexadecimal view (other text goes in as characters,
  // and the page says so), characters in the character view.
  void paste();
  void undo();
  void redo();
  void select_all();
  // Selects bytes first..last (card addresses) with the caret on the first.
  void select(unsigned first, unsigned last);
  // The caret to a card address, its page shown; false past the card's end.
  bool go_to(unsigned addr);

  // Repaints the cells whose look changed since they were last painted.
  void refresh();

  // A cell's colours: the card's zone colours where a zone has them, the
  // palette's otherwise; a zone's text colour alone is darkened or lightened
  // (its hue kept) until it reads on the palette's cell.
  QColor cell_colour(unsigned addr, unsigned bit = 0) const;
  QColor text_colour(unsigned addr, unsigned bit = 0) const;
  static double contrast(const QColor &a, const QColor &b);
  // Every byte's text against its cell, read, unread or written.
  static constexpr double kMinContrast = 4.5;

 signals:
  // F1.
  void helpRequested();
  // Ctrl+G, Ctrl+F.
  void goToRequested();
  void findRequested();
  // The caret moved or the page changed: the address and page displays
  // are to be refreshed.
  void cursorMoved();
  // The selection changed (or went): the page shows its extent.
  void selectionChanged();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void changeEvent(QEvent *event) override;
  // Tab and Shift+Tab switch the panes; Ctrl+Tab leaves the grid.
  bool focusNextPrevChild(bool next) override;

 private:
  // How one byte of the page looks; refresh() repaints the bytes whose
  // look changed.
  struct Look {
    int value = -1;  // -1: never painted
    unsigned flags = 0;
    bool operator==(const Look &o) const { return value == o.value && flags == o.flags; }
  };
  unsigned row_bytes() const { return page_.row().bit_view ? PageModel::kBitRowBytes : 16; }
  unsigned page_start() const;
  unsigned in_page() const;
  Look look(unsigned offset) const;
  QRegion byte_region(unsigned offset) const;  // every cell of a byte
  void apply_font();
  void moved(bool keep_selection);
  void keep_caret_visible();
  bool selected(unsigned addr) const;
  void paint_cell(QPainter &p, const QRect &box, const QString &s, unsigned addr, unsigned bit);
  void paint_caret(QPainter &p, unsigned offset, Area area, bool typing);

  PageModel &page_;
  // Metrics, from the font.
  int digit_ = 8, row_h_ = 16, top_ = 4, addr_w_ = 40;
  int hex_w_ = 20, hex_pitch_ = 24, char_x_ = 0, char_w_ = 10;
  int bit_w_ = 12, bit_pitch_ = 14, group_pitch_ = 0, bit_hex_x_ = 0;
  // The selection's fixed end (a card address), when one is being made.
  std::optional<unsigned> anchor_;
  // What was last painted, by offset in the page; page and view with it.
  std::vector<Look> painted_;
  unsigned painted_page_ = 0;
  Area painted_area_ = Area::Hex;
};

}  // namespace demo
