// SPDX-License-Identifier: MIT
// The listing of the visible top-level windows.
#pragma once

namespace stowin {

// Clients are listed under their own ids in their frames' places, so that
// the listing shows the windows a user knows under any manager, and never
// the manager's own. Its exit status.
int list_visible_windows();

} // namespace stowin
