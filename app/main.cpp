#include <QApplication>
#include <QSettings>

#include <memory>

#include "MainFrm.h"
#include "QtEventHost.h"
#include "console/ConsoleDock.h"
#include "explorer/ExplorerDock.h"
#include "platform/AppKind.h"

int main(int argc, char* argv[]) {
  // Before any library object: frames are then dispatched on this thread.
  ondrelxb::DeclareWindowedProgram();
  QApplication app(argc, argv);
  ondrelxb::PrepareBrowserApplication();
  int result = 0;
  {
    ondrelxb::TMainForm form;
    form.SetSettingsStore(std::make_unique<QSettings>(QStringLiteral("Ondrel"), QStringLiteral("Ondrel XB Browser")));
    ondrelxb::AttachConsole(form);
    ondrelxb::AttachExplorer(form);
    form.show();
    result = QApplication::exec();
  }
  ondrelxb::RemoveQtEventHost();
  return result;
}
