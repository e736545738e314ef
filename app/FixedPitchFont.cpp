#include "FixedPitchFont.h"

#include <QFontDatabase>

namespace ondrelxb {

QFont FixedPitchFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

}  // namespace ondrelxb
