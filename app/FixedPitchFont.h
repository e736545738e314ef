#pragma once

#include <QFont>

namespace ondrelxb {

// The font for XML and other aligned text. The system's fixed font alone is not enough:
// some monospaced faces (Noto Sans Mono) do not declare fixed pitch, and the match may
// then land on a proportional face; fixed pitch and the monospace hint are asked for outright.
QFont FixedPitchFont();

}  // namespace ondrelxb
