// SPDX-License-Identifier: MIT
// Where this variant of the tool keeps its history: the one source that is
// compiled for each.
#include "history_path.h"

#ifndef STOWIN_HIDDEN_FILE
#error "STOWIN_HIDDEN_FILE must name the history file"
#endif

namespace stowin {

const char *const hidden_file = STOWIN_HIDDEN_FILE;

} // namespace stowin
