#pragma once

class QDockWidget;

namespace ondrelxb {

class TMainForm;

namespace explorer {
class ExplorerPane;
}

// Docks the topic explorer beside the console; it explores the window's server.
QDockWidget* AttachExplorer(TMainForm& form);
explorer::ExplorerPane* ExplorerOf(const TMainForm& form);

}  // namespace ondrelxb
