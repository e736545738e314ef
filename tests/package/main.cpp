// Built against the installed headers and libraries: a frame round trip and a client
// component that tries a server nobody listens on.
#include <iostream>

#include "client/zvOndrelXBExpress.h"
#include "protocol/xbRpc.h"

int main() {
  ondrelxb::TRpcFunction call;
  call.SetMethodName("get");
  call.SetKey("<key oid='x'/>");
  const std::string frame = ondrelxb::BuildFrame(call, "7", 'I');
  const ondrelxb::IRpcResultPtr parsed = ondrelxb::ParseFrame(std::string_view(frame).substr(10));
  if (parsed->GetMethodName() != "get" || parsed->GetRequestId() != "7") {
    std::cerr << "frame round trip failed\n";
    return 1;
  }
  ondrelxb::TOndrelXBExpress client;
  client.SetHost("127.0.0.1");
  client.SetPort(1);
  try {
    client.Open();
  } catch (const std::exception&) {
  }
  std::cout << "connected " << client.GetConnected() << "\n";
  return client.GetConnected() ? 1 : 0;
}
