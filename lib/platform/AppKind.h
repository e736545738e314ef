#pragma once

namespace ondrelxb {

// Whether the running program is a console program is fixed for its whole life.
// The library assumes a console program unless the program declares itself
// windowed before it creates any library object.
bool IsConsoleProgram() noexcept;

// Declares the program windowed. Call first thing in main(), before any
// library object exists; later calls have no further effect.
void DeclareWindowedProgram() noexcept;

}  // namespace ondrelxb
