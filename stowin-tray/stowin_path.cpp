// SPDX-License-Identifier: MIT
// Which stowin this variant of the tray runs: the one source compiled for
// each, so that the path is fixed at build time and never looked up.
#include "tray.h"

#ifndef STOWIN_PATH
#error "STOWIN_PATH must name the stowin program"
#endif

namespace tray {

const char *const stowin_path = STOWIN_PATH;

} // namespace tray
