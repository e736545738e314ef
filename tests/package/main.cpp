// Built against the installed headers and libraries: a frame round trip, then a login
// to the simulated server (its path is the first argument) and a get through the
// installed transport and protocol code.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "client/zvOndrelXBExpress.h"
#include "protocol/xbRpc.h"
#include "qos/xbQosTypes.h"

namespace {

// Goes to the child through its environment and to the client's connect options, so both sides of
// the login use one value.
constexpr const char* kPassword = "package-consumer-pw";

// xbsim on a port of its own choosing; ends with this program.
class Simulator {
 public:
  // Blocks until the child prints its first line or closes its output. A failure on the way leaves
  // port_ at 0, which main takes as not started.
  explicit Simulator(const char* path) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::setenv("XBSIM_PASSWORD", kPassword, 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(path, path, "--port", "0", "--quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      const std::string text = line;
      const std::string prefix = "listening on 127.0.0.1:";
      if (text.rfind(prefix, 0) == 0) port_ = std::atoi(text.c_str() + prefix.size());
    }
    if (out != nullptr) std::fclose(out);
  }
  ~Simulator() {
    // After a failed pipe or fork pid_ is still -1, and kill with -1 would signal every process
    // this user may signal. The waitpid reaps the child so that no zombie stays.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::alarm(120);  // a hanging server or login ends the check, and xbsim with it
  ondrelxb::TRpcFunction call;
  call.SetMethodName("get");
  call.SetKey("<key oid='x'/>");
  const std::string frame = ondrelxb::BuildFrame(call, "7", 'I');
  // The parser gets the frame without its first 10 characters. The view points into frame, so that
  // string must outlive the call.
  const ondrelxb::IRpcResultPtr parsed = ondrelxb::ParseFrame(std::string_view(frame).substr(10));
  if (parsed->GetMethodName() != "get" || parsed->GetRequestId() != "7") {
    std::cerr << "frame round trip failed\n";
    return 1;
  }
  if (argc != 2) {
    std::cerr << "usage: consumer XBSIM\n";
    return 2;
  }
  // Declared ahead of the try block, so the client is destroyed before the server is stopped.
  Simulator sim(argv[1]);
  if (sim.Port() <= 0) {
    std::cerr << "xbsim did not start\n";
    return 1;
  }
  try {
    ondrelxb::TOndrelXBExpress client;
    client.SetHost("127.0.0.1");
    client.SetPort(sim.Port());
    client.GetOptionsConnect()->SetSessionName("joe");
    client.GetOptionsConnect()->SetUserName("username");
    client.GetOptionsConnect()->SetPassWord(kPassword);
    client.Open();
    const ondrelxb::IMsgUnitListPtr units = client.Get(std::make_shared<ondrelxb::TGetKey>("__cmd:?nodeId", false),
                                                       std::make_shared<ondrelxb::TGetQos>());
    // A null or empty list gives an empty string, which the comparison with node1 below turns into
    // a failure.
    const std::string nodeId = units && units->GetCount() > 0 ? units->Get(0)->GetContent() : std::string();
    client.Close();
    std::cout << "node " << nodeId << "\n";
    if (nodeId != "node1") {
      std::cerr << "get returned \"" << nodeId << "\"\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "login or get failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
