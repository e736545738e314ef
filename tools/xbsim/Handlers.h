#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Callbacks.h"
#include "Frame.h"
#include "Logger.h"
#include "Model.h"
#include "Options.h"

namespace ondrelxb::xbsim {

// An update for a session's callback queue.
struct Update {
  std::string sessionSecret;
  MsgUnit unit;
};

// What a request comes to. The server sends the reply, fills the callback queues
// and keeps track of the sessions on the connection.
struct Outcome {
  bool answered = true;  // false: a one-way request gets no reply
  std::vector<MsgUnit> units;
  std::optional<ServerError> error;  // replaces the units with an "E" frame
  std::vector<Update> updates;
  std::string opened;  // the secret of the session a connect logged in
  bool resumed = false;  // opened is a kept session that a new login took up
  std::optional<CallbackSettings> callback;  // the opened session's callback, when it asked for one
  std::string closed;  // the secret of the session a disconnect ended
  std::string killed;  // the secret of the session an administrative kill logged out
};

// The request handlers: a frame in, an outcome out, against the model.
class Handlers {
 public:
  Handlers(Model& model, const Options& options, const Logger& log) : model_(model), o_(options), log_(log) {}

  // connId is the connection the request came on.
  Outcome Handle(const Frame& request, int connId);

 private:
  Outcome Connect(const Frame& request, int connId);
  Outcome Get(const Frame& request, Session& session);
  Outcome Publish(const Frame& request, Session& session);
  Outcome Subscribe(const Frame& request, Session& session);
  Outcome UnSubscribe(const Frame& request, Session& session);
  Outcome Erase(const Frame& request, Session& session);
  Outcome Disconnect(const Frame& request, Session& session);

  Model& model_;
  const Options& o_;
  const Logger& log_;
};

}  // namespace ondrelxb::xbsim
