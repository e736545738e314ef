// bench_windowed: the library inside the browser's Qt program (run with
// QT_QPA_PLATFORM=offscreen). Frames are handed to the main thread, as in the browser.
//   bench_windowed get PORT OID COUNT    get round trips from a handler run by the Qt loop
//   bench_windowed window PORT           the main window's Connect with its server load

#include <QApplication>
#include <QTimer>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "LibBench.h"
#include "MainFrm.h"
#include "QtEventHost.h"
#include "platform/AppKind.h"

using namespace ondrelxb;

namespace {

void Get(int port, const std::string& oid, int count) {
  auto client = libbench::OpenClient(port, "benchwindowed");
  client->Open();
  libbench::GetRoundTrips(*client, oid, count, "lib_get_windowed");
  client->Close();
}

void Window(int port) {
  TMainForm form;
  std::string error;
  form.ConnectionQuery = [](const ondrelxb::TConnectRequest& request) {
    ondrelxb::TConnectSettings settings = request.settings;
    settings.host = "127.0.0.1";
    return std::optional<ondrelxb::TConnectSettings>(settings);
  };
  form.PassWord = [] { return std::string(); };
  form.ShowError = [&error](const std::string& message) { error = message; };
  form.SetServerPort(port);
  form.show();
  QApplication::processEvents();
  const auto start = benchstats::Clock::now();
  form.RunGuarded([&form] { form.ActionConnectExecute(); });
  QApplication::processEvents();
  const double seconds = std::chrono::duration<double>(benchstats::Clock::now() - start).count();
  if (!error.empty()) throw std::runtime_error(error);
  form.RunGuarded([&form] { form.ActionDisconnectExecute(); });
  benchstats::Result("lib_window_load", seconds, "s");
}

}  // namespace

int main(int argc, char** argv) {
  DeclareWindowedProgram();
  const std::vector<std::string> args(argv + 1, argv + argc);
  QApplication app(argc, argv);
  PrepareBrowserApplication();
  int status = 2;
  // Run from the Qt loop, as a click handler would.
  QTimer::singleShot(0, [&] {
    try {
      if (args.size() == 4 && args[0] == "get") {
        Get(std::stoi(args[1]), args[2], std::stoi(args[3]));
        status = 0;
      } else if (args.size() == 2 && args[0] == "window") {
        Window(std::stoi(args[1]));
        status = 0;
      } else {
        std::cerr << "usage: bench_windowed get PORT OID COUNT | window PORT\n";
      }
    } catch (const std::exception& e) {
      std::cerr << "bench_windowed: " << e.what() << "\n";
      status = 1;
    }
    QApplication::quit();
  });
  QApplication::exec();
  RemoveQtEventHost();
  return status;
}
