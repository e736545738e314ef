#pragma once

// The main of a suite that runs the window offscreen, as the program does on a desktop.
#include <gtest/gtest.h>

#include <QApplication>

#include "QtEventHost.h"
#include "platform/AppKind.h"

namespace ondrelxb::testing {

inline int RunWindowedTests(int argc, char** argv) {
  DeclareWindowedProgram();
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  PrepareBrowserApplication();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  RemoveQtEventHost();
  return result;
}

}  // namespace ondrelxb::testing
