#pragma once

// varnel --check [--json] [--settings FILE]: the system check printed as a list (or as JSON),
// without a window. Exit status 0 when every item passed (warnings allowed), 1 when one failed,
// 2 for a command line that cannot be used.
bool IsCheckCommand(int argc, char** argv);
int RunCheckCommand(int argc, char** argv);
