// The control's and the engine's result codes in words, for the program's
// messages.
#pragma once

#include <string>

// "the disc would be longer than 333000 sectors (code -1003)"; codes
// without a text of their own read "error code <n>".
std::string ControlCodeText(long code);
