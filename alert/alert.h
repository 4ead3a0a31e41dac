// The alert sequence: the panel, the alert cycle and the farewell, drawn and sounded
// through the console's operations with literal positions, colours and texts.
#pragma once

#include "console/console.h"

namespace tweem {

/// Paints the framed box with its shadow over rows 17 to 22, with the title line, the
/// empty bar line and the message line. Leaves the colour at 4,0 and the cursor at row 21,
/// column 1.
void draw_panel(Console& console);

}  // namespace tweem
