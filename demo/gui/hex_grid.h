// The memory grid of a card page: the current page of the PageModel as rows
// of hexadecimal cells with the characters beside them, or, on the pages
// with a bit view, as eight bit cells and the hexadecimal value per byte.
// The widget only paints the model and hands it keys and clicks; every
// rule of editing (nibbles, locks, the change list) stays in the model.
//
// Geometry follows the widget's size, so the grid fills whatever room the
// page gives it.
#pragma once

#include <QRect>
#include <QWidget>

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
  // Rows of the current grid.
  unsigned rows() const;

 signals:
  // F1.
  void helpRequested();
  // The caret moved or the page changed: the address and page displays
  // are to be refreshed.
  void cursorMoved();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  unsigned row_bytes() const { return page_.row().bit_view ? PageModel::kBitRowBytes : 16; }
  double row_height() const;
  double column_unit() const;  // a hexadecimal column (the grid's view)
  double bit_group() const;    // a byte's block of bits and value (the bit view)
  void moved();

  PageModel &page_;
};

}  // namespace demo
