#include "MainFrm.h"

// Administrative queries into the node, session and topic grids, with the round trip noted.

#include <QTabWidget>
#include <QTableWidget>

#include <chrono>
#include <stdexcept>

#include "MainFrmShared.h"
#include "admin/AdminAccess.h"
#include "admin/AdminView.h"
#include "client/zvOndrelXBExpress.h"
#include "protocol/xbAccessTypes.h"

namespace ondrelxb {

using namespace mainform;

void TMainForm::NoteRoundTrip(const TClient& client, std::chrono::steady_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  for (const TServerPtr& server : servers_)
    if (server->client == client && server->status.state == ssConnected) {
      server->status.roundTripMs = static_cast<long long>(ms);
      if (server == SelectedServer()) UpdateStatus();
    }
}

std::string TMainForm::QueryValue(const TClient& client, std::string_view query) {
  if (!client) throw std::runtime_error("Not connected!");
  const TBusy busy(busy_, PrgBusy);
  const auto start = std::chrono::steady_clock::now();
  std::string value = ondrelxb::QueryValue(
      AdminGetOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos) { return client->Get(key, qos); }), query);
  NoteRoundTrip(client, start);
  return value;
}

std::string TMainForm::QueryFor(const TClient& client, std::string_view query, const std::uint64_t& serial,
                                std::uint64_t expected) {
  std::string value;
  try {
    value = QueryValue(client, query);
  } catch (...) {
    if (serial != expected) throw TSuperseded();
    throw;
  }
  if (serial != expected) throw TSuperseded();
  return value;
}

std::string TMainForm::AddRow(QTableWidget* grid, const TClient& client, std::string_view caption,
                              std::string_view query, const std::uint64_t& serial, std::uint64_t expected) {
  std::string value = QueryFor(client, query, serial, expected);
  const int row = grid->rowCount() - 1;
  grid->setItem(row, 0, new QTableWidgetItem(ToQString(caption)));
  grid->setItem(row, 1, ValueItem(value));
  grid->setRowCount(row + 2);
  return value;
}

std::vector<TQueryAnswer> TMainForm::QueryAllFor(const TClient& client, const std::vector<std::string>& queries,
                                                 const std::uint64_t& serial, std::uint64_t expected) {
  if (!client) throw std::runtime_error("Not connected!");
  const TBusy busy(busy_, PrgBusy);
  const auto start = std::chrono::steady_clock::now();
  std::vector<TQueryAnswer> answers = ondrelxb::QueryValues(
      AdminGetAsyncOver([client](const IGetKeyPtr& key, const IGetQosPtr& qos, TAsyncDone<IMsgUnitListPtr> done) {
        client->GetAsync(key, qos, std::move(done));
      }),
      queries);
  if (serial != expected) throw TSuperseded();
  NoteRoundTrip(client, start);
  return answers;
}

std::string TMainForm::AddAnsweredRow(QTableWidget* grid, std::string_view caption, const TQueryAnswer& answer) {
  std::string value = answer.Value();
  const int row = grid->rowCount() - 1;
  grid->setItem(row, 0, new QTableWidgetItem(ToQString(caption)));
  grid->setItem(row, 1, ValueItem(value));
  grid->setRowCount(row + 2);
  return value;
}

std::string TMainForm::AddNodeRow(const TClient& client, std::string_view caption, std::string_view query) {
  return AddRow(SgrNode, client, caption, query, viewSerial_, viewSerial_);
}

std::string TMainForm::AddSessionRow(const TClient& client, std::string_view caption, std::string_view query) {
  return AddRow(SgrSession, client, caption, "client/" + std::string(query), sessionSerial_, sessionSerial_);
}

std::string TMainForm::AddTopicRow(const TClient& client, std::string_view caption, std::string_view query) {
  return AddRow(SgrTopic, client, caption, query, topicSerial_, topicSerial_);
}

void TMainForm::FillSessionGrid(const TClient& client, const std::string& session) {
  ++sessionSerial_;
  EmptyGrid(SgrSession);
  std::vector<std::string> queries;
  for (const TAdminQuery& q : kSessionQueries) queries.push_back("client/" + session + std::string(q.query));
  const std::vector<TQueryAnswer> answers = QueryAllFor(client, queries, sessionSerial_, sessionSerial_);
  for (std::size_t i = 0; i < kSessionQueries.size(); ++i)
    AddAnsweredRow(SgrSession, kSessionQueries[i].caption, answers[i]);
  RemoveLastRow(SgrSession);
  SgrSession->show();
  PgcMain->setCurrentWidget(TbsSession);
}

void TMainForm::FillTopicGrid(const TClient& client, const std::string& topic) {
  ++topicSerial_;
  EmptyGrid(SgrTopic);
  AddTopicRow(client, kTopicCaption, TopicQuery(topic));
  RemoveLastRow(SgrTopic);
  SgrTopic->show();
  PgcMain->setCurrentWidget(TbsTopic);
}

}  // namespace ondrelxb
