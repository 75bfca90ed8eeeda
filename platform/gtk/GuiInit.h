// Start-up of the desktop toolkit and the program's debug trace.
#pragma once

#include <string>

namespace vexa::platform {

// Sets the program's name (window class "vexa"/"Vexa") and opens the display. False when there
// is no display to open. Without a graphics processor the toolkit is kept from GL: nothing of the
// program's own draws with it, and the software GL driver alone (Mesa's llvmpipe with LLVM)
// costs the program's process about 50 MB.
bool InitGui(int* argc, char*** argv, const char* programName, const char* displayName);

// Whether the machine draws GL with a graphics processor: a GPU's render node in driFolder, and
// software GL not asked for (LIBGL_ALWAYS_SOFTWARE). Without one, GL is Mesa's software renderer.
bool HardwareGlAvailable(const std::string& driFolder = "/dev/dri");

// Brings the program's visible windows to the front, the main window first and any box over it
// last, so that a box stays on top.
void PresentProgramWindows();

// One line of the program's debug trace; printed when G_MESSAGES_DEBUG names "vexa" (or "all").
void DebugTrace(const std::string& line);
bool DebugTraceEnabled();

}  // namespace vexa::platform
