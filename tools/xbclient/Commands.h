#pragma once

#include "Args.h"
#include "Session.h"

namespace ondrelxb::xbclient {

// Each command runs on an open session and returns the exit status; a failed request
// raises. Data goes out through WriteOut, complaints to standard error.

// Commands.cpp: the one-shot requests.
int RunGet(Session& session, const Args& args);
int RunView(Session& session, const Args& args);
int RunPublish(Session& session, const Args& args);
int RunUnSubscribe(Session& session, const Args& args);
int RunErase(Session& session, const Args& args);
int RunPeek(Session& session, const Args& args);
int RunSessions(Session& session, const Args& args);
int RunKillSession(Session& session, const Args& args);

// Top.cpp: refreshes until --count or Ctrl-C.
int RunTop(Session& session, const Args& args);
// Subscribe.cpp: prints updates until --count, --timeout, Ctrl-C or a lost connection; logs out itself.
int RunSubscribe(Session& session, const Args& args);
// Bench.cpp: get round trips, then a publish rate.
int RunBench(Session& session, const Args& args);

}  // namespace ondrelxb::xbclient
