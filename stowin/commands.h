// SPDX-License-Identifier: MIT
// The commands, and the table that names them.
#pragma once

namespace stowin {

// Runs the command that `argv` names (the program's name left out); its
// exit status.
int run_command(int argc, char **argv);

} // namespace stowin
