// The error box shows a refused login's text without the password, and without
// garbling it around a short one.
#include "FakeAccess.h"
#include "FormFixture.h"
#include "client/zvOndrelXBCore.h"

namespace ondrelxb::test {
namespace {

// A window whose logins go to a scripted server, so a test can choose the exact error text of a
// refused login. The fixed answer gives Connect an address without a real dialog.
class ErrorBox : public FormFixture {
 protected:
  ErrorBox() {
    server->LoadDemo();
    form.ClientCreated = [this](TOndrelXBExpress& client) {
      client.SetAccessFactory([state = server] { return std::make_shared<FakeAccess>(state); });
    };
    answer = "127.0.0.1";
  }

  std::shared_ptr<FakeServerState> server = std::make_shared<FakeServerState>();
};

TEST_F(ErrorBox, RefusedLoginEchoingTheCredentials) {
  const std::string withheld = "Error: (13) " + std::string(kPasswordWithheld);
  const std::string masked = "Error: (13) Access denied for username: <securityService>***</securityService>";
  struct Case {
    std::string password, shown;
  };
  // The password "e" also occurs in plain words such as "denied", so masking it would garble them,
  // and all the text after the code is withheld. "1" occurs outside the element only in the code
  // (13), which is kept, so masking the element's content is enough.
  const Case cases[] = {
      {"e", withheld},
      {"1", masked},
      {"pw", masked},
      {"a much longer password than the others", masked},
  };
  for (const Case& c : cases) {
    errors.clear();
    form.PassWord = [&c] { return c.password; };
    // The refusal quotes the whole login back, with the password inside the CDATA section.
    server->refuseLogin = "Error: (13) Access denied for username: <securityService type=\"htpasswd\">"
                          "<![CDATA[<user>username</user><passwd>" + c.password + "</passwd>]]></securityService>";
    Action("ActionConnect")->trigger();
    ASSERT_EQ(errors.size(), 1u) << c.password;
    EXPECT_EQ(errors[0], c.shown) << c.password;
    Action("ActionDisconnect")->trigger();  // "Not connected!" after the failed login
  }
}

TEST_F(ErrorBox, AnyHandlersErrorIsMaskedWithThePasswordOfTheLogin) {
  form.PassWord = [] { return std::string("pw"); };
  Action("ActionConnect")->trigger();
  ASSERT_TRUE(errors.empty());
  // The password setting changed since the login: both are kept out of the box.
  form.PassWord = [] { return std::string("next"); };
  // The first text holds the password used at login and the current setting, the second only the
  // current setting; both are withheld after the code. The third holds neither, but its escaped
  // passwd element is masked by its form alone.
  form.RunGuarded([] { throw std::runtime_error("Error: (7) pw then next"); });
  form.RunGuarded([] { throw std::runtime_error("Error: (7) next"); });
  form.RunGuarded([] { throw std::runtime_error("Error: (7) &lt;passwd&gt;other&lt;/passwd&gt;"); });
  EXPECT_EQ(errors, (std::vector<std::string>{"Error: (7) " + std::string(kPasswordWithheld),
                                              "Error: (7) " + std::string(kPasswordWithheld),
                                              "Error: (7) &lt;passwd&gt;***&lt;/passwd&gt;"}));
}

}  // namespace
}  // namespace ondrelxb::test
