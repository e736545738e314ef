#pragma once

#include "Args.h"
#include "Session.h"

namespace ondrelxb::xbclient {

// Each command runs on an open session and returns the exit status; a failed request
// raises. Data goes out through WriteOut, complaints to standard error.

// Commands.cpp: the one-shot requests.
int RunGet(Session& session, const Args& args);
int RunView(Session& session, const Args& args);
int RunUnSubscribe(Session& session, const Args& args);
int RunErase(Session& session, const Args& args);
int RunPeek(Session& session, const Args& args);
int RunSessions(Session& session, const Args& args);
int RunKillSession(Session& session, const Args& args);

// Publish.cpp: one message, or one a line of the input.
int RunPublish(Session& session, const Args& args);
// Subscribe.cpp: a message as the command line asks to print it: one JSON object on a
// line, the content's bytes alone (--raw), or one line of text, with the topic first
// when `withTopic`.
std::string MessageText(const xb::Message& message, const Args& args, bool withTopic);

// Top.cpp: refreshes until --count or Ctrl-C.
int RunTop(Session& session, const Args& args);
// Subscribe.cpp: prints updates until --count, --timeout, Ctrl-C or a lost connection; logs out itself.
int RunSubscribe(Session& session, const Args& args);
// Bench.cpp: get round trips, then a publish rate.
int RunBench(Session& session, const Args& args);

}  // namespace ondrelxb::xbclient
