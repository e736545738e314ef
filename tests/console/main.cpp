#include <gtest/gtest.h>

#include <QApplication>

#include "QtEventHost.h"
#include "platform/AppKind.h"

int main(int argc, char** argv) {
  ondrelxb::DeclareWindowedProgram();
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ondrelxb::PrepareBrowserApplication();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  ondrelxb::RemoveQtEventHost();
  return result;
}
