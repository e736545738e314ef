#pragma once

namespace ondrelxb {

inline constexpr const char* kApplicationTitle = "Ondrel XB - Brenvo";

// Lets the library's waits pump the Qt loop and the Qt loop run calls handed over
// by reader threads. Install after the QApplication exists, remove before it goes.
void InstallQtEventHost();
void RemoveQtEventHost();

// What main does once the QApplication exists: the title and the event host.
void PrepareBrowserApplication();

}  // namespace ondrelxb
