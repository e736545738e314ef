#pragma once

// What the tests of the client component against xbsim share.

#include <exception>
#include <functional>
#include <string>

#include "support/ChildProcess.h"
#include "client/zvOndrelXBExpress.h"

namespace ondrelxb::testing {

// The message of what the call raised, "(no error)" when it raised nothing.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Points the component at the server with the login xbsim accepts ("joe").
inline void AimAt(TOndrelXBExpress& client, const XbsimServer& server) {
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.GetOptionsConnect()->SetSessionName("joe");
  client.GetOptionsConnect()->SetUserName("username");
  client.GetOptionsConnect()->SetPassWord(XbsimServer::kPassword);
}

}  // namespace ondrelxb::testing
