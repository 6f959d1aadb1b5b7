// The card pages' two icons (card issuing and help), drawn in the palette's
// own text colour so that they read on a light desktop and a dark one
// alike; a page draws them again when its palette changes.
#pragma once

#include <QIcon>
#include <QPalette>

namespace demo {

QIcon issue_icon(const QPalette &palette, int size);
QIcon help_icon(const QPalette &palette, int size);

}  // namespace demo
