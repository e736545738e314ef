/*
 * Keeps the list of recent servers as an array in a QSettings store. Remember reads the whole
 * list, changes it in memory and has Write replace the stored array, so nothing is cached between
 * calls.
 */
#include "RecentServers.h"

#include <QSettings>

#include <algorithm>

namespace ondrelxb {

namespace {

constexpr const char* kGroup = "recentServers";

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QVariant& value) { return value.toString().toUtf8().toStdString(); }

}  // namespace

std::vector<TConnectSettings> TRecentServers::List() const {
  std::vector<TConnectSettings> list;
  const int size = store_.beginReadArray(kGroup);
  // The stored size may exceed the limit, so the loop is capped as well.
  for (int i = 0; i < size && i < kMaxEntries; ++i) {
    store_.setArrayIndex(i);
    TConnectSettings s;
    s.host = S(store_.value("host"));
    // The port is read as text, so a damaged or missing one turns into the default and the entry
    // survives.
    s.port = PortOr(S(store_.value("port")), TConnectSettings::kDefaultPort);
    s.user = S(store_.value("user", "username"));
    s.session = S(store_.value("session", "joe"));
    s.tls = store_.value("tls", false).toBool();
    s.caFile = S(store_.value("caFile"));
    s.certFile = S(store_.value("certFile"));
    s.keyFile = S(store_.value("keyFile"));
    // An entry without a host cannot be connected to, so it is dropped and the list may be shorter
    // than the stored array.
    if (!s.host.empty()) list.push_back(std::move(s));
  }
  store_.endArray();
  return list;
}

void TRecentServers::Remember(const TConnectSettings& settings) {
  std::vector<TConnectSettings> list = List();
  // User and session are not compared, so a new login to the same server replaces the older entry.
  std::erase_if(list, [&](const TConnectSettings& s) { return s.host == settings.host && s.port == settings.port; });
  list.insert(list.begin(), settings);
  // With 10 entries stored, a new server makes 11, and the oldest at the end goes.
  if (list.size() > static_cast<std::size_t>(kMaxEntries)) list.resize(kMaxEntries);
  Write(list);
}

void TRecentServers::Clear() { Write({}); }

void TRecentServers::Write(const std::vector<TConnectSettings>& list) {
  // Without this, entries beyond the end of a shorter list would stay in the store.
  store_.remove(kGroup);
  store_.beginWriteArray(kGroup, static_cast<int>(list.size()));
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const TConnectSettings& s = list[static_cast<std::size_t>(i)];
    store_.setArrayIndex(i);
    store_.setValue("host", Q(s.host));
    store_.setValue("port", s.port);
    store_.setValue("user", Q(s.user));
    store_.setValue("session", Q(s.session));
    store_.setValue("tls", s.tls);
    store_.setValue("caFile", Q(s.caFile));
    store_.setValue("certFile", Q(s.certFile));
    store_.setValue("keyFile", Q(s.keyFile));
  }
  store_.endArray();
  store_.sync();
}

}  // namespace ondrelxb
