// Publishes one message and reads it back. Usage: xb_hello [PORT]
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <ondrelxb/xb.hpp>

int main(int argc, char** argv) try {
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 7607);
  xb::Client c({.port = port, .user = "joe"});  // the password comes from XB_PASSWORD
  c.publish("hello", "Hello, world");
  for (const xb::Message& m : c.get("hello")) std::cout << m.content << '\n';
} catch (const xb::error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
