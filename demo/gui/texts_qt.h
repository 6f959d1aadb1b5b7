// The demo's texts as Qt strings: the one table in demo/core, read here.
#pragma once

#include <QLabel>
#include <QString>

#include "texts.h"

namespace demo {

inline QString qtext(Text t) { return QString::fromUtf8(text(t)); }

// A text that the core wrote with Windows line ends, as a Qt widget shows it.
inline QString qlines(const std::string &s) { return QString::fromUtf8(s.c_str()).replace("\r\n", "\n"); }

// A field's caption from the table, which also names the field for screen
// readers (Qt takes a field's accessible name from its label's buddy).
inline QLabel *label_for(Text t, QWidget *field) {
  auto *l = new QLabel(qtext(t), field->parentWidget());
  l->setBuddy(field);
  return l;
}

// A control without a caption of its own, named for screen readers.
template <class W>
W *named(W *w, Text t) {
  w->setAccessibleName(qtext(t));
  return w;
}

}  // namespace demo
