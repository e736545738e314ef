/*
 * Ties TEventHost to the Qt event loop with two hooks: one processes Qt events in place, the other
 * queues a run of the pending calls on the application object. Without an application object the
 * second does nothing.
 */
#include "QtEventHost.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/EventHost.h"

namespace ondrelxb {

void InstallQtEventHost() {
  TEventHost::SetMainThread();
  TEventHost::InstallGuiHooks([] { QCoreApplication::processEvents(); },
                              [] {
                                // Any thread: post the run to the GUI thread's loop.
                                if (QCoreApplication* app = QCoreApplication::instance())
                                  QMetaObject::invokeMethod(app, [] { TEventHost::RunPendingCalls(); },
                                                            Qt::QueuedConnection);
                              });
}

// Empty functions replace both hooks; the main thread setting stays.
void RemoveQtEventHost() { TEventHost::InstallGuiHooks({}, {}); }

}  // namespace ondrelxb

namespace ondrelxb {

void PrepareBrowserApplication() {
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  InstallQtEventHost();
}

}  // namespace ondrelxb
