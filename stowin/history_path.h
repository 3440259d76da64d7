// SPDX-License-Identifier: MIT
// The history file this variant of the tool keeps, compiled in.
#pragma once

namespace stowin {

extern const char *const hidden_file;

} // namespace stowin
