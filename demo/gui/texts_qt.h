// The demo's texts as Qt strings: the one table in demo/core, read here.
#pragma once

#include <QString>

#include "texts.h"

namespace demo {

inline QString qtext(Text t) { return QString::fromUtf8(text(t)); }

// A text that the core wrote with Windows line ends, as a Qt widget shows it.
inline QString qlines(const std::string &s) { return QString::fromUtf8(s.c_str()).replace("\r\n", "\n"); }

}  // namespace demo
