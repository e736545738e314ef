#pragma once

class QDockWidget;

namespace ondrelxb {

class TMainForm;
class ConsolePane;

// Docks the console under the browser's window; it follows the window's server.
QDockWidget* AttachConsole(TMainForm& form);
ConsolePane* ConsoleOf(const TMainForm& form);

}  // namespace ondrelxb
