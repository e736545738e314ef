/*
 * Runs the main window with its dialogs replaced by callbacks that record what was asked and
 * return what the test has set. Without them a modal dialog would wait for a user and stop the
 * test. A test sets the answers, triggers an action by its object name, then compares the recorded
 * lists and the widgets. A derived fixture may replace single callbacks, for example to connect to
 * a scripted server.
 */
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <optional>
#include <string>
#include <vector>

#include "MainFrm.h"

namespace ondrelxb::test {

// A window whose dialogs the test answers.
class FormFixture : public ::testing::Test {
 protected:
  struct Dialog {
    // The text is the proposed host, as it stood before the answer.
    std::string title, prompt, text;
  };

  FormFixture() {
    // The connection dialog as the one-line register dialog: its address field answered.
    form.ConnectionQuery = [this](const TConnectRequest& request) -> std::optional<TConnectSettings> {
      dialogs.push_back({request.title, request.prompt, request.settings.host});
      requests.push_back(request);
      // No answer means Cancel, and that is the state a test starts in. An empty string is
      // different: it is a confirmed dialog with an empty address.
      if (!answer) return std::nullopt;
      TConnectSettings settings = request.settings;
      settings.host = *answer;
      return settings;
    };
    form.ShowError = [this](const std::string& message) { errors.push_back(message); };
    form.Confirm = [this](const std::string& question) {
      questions.push_back(question);
      return confirm;
    };
    form.ShowInfo = [this](const std::string& message) { infos.push_back(message); };
    form.ProposeAddress = [this] { return proposal; };
    form.PassWord = [] { return std::string("secret"); };
  }

  template <class T>
  T* Find(const char* name) {
    T* widget = form.findChild<T*>(QString::fromUtf8(name));
    // Reports a missing widget but goes on, so the caller gets null back.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QAction* Action(const char* name) { return Find<QAction>(name); }
  QTreeWidget* Tree() { return Find<QTreeWidget>("TrvMain"); }
  QTreeWidgetItem* Root() { return Tree()->topLevelItem(0); }
  QTableWidget* Grid(const char* name) { return Find<QTableWidget>(name); }
  QTabWidget* Pages() { return Find<QTabWidget>("PgcMain"); }
  bool Checked() { return Action("ActionConnect")->isChecked(); }

  // Rows as "caption=value" for compact comparisons.
  std::vector<std::string> Rows(const char* grid) {
    std::vector<std::string> rows;
    QTableWidget* g = Grid(grid);
    for (int r = 0; r < g->rowCount(); ++r) {
      // A cell without an item reads as empty, so a blank data row comes out as "=".
      auto cell = [&](int c) { return g->item(r, c) ? g->item(r, c)->text().toStdString() : std::string(); };
      rows.push_back(cell(0) + "=" + cell(1));
    }
    return rows;
  }

  static std::vector<std::string> Texts(const QTreeWidgetItem* node) {
    std::vector<std::string> texts;
    // Direct children only, in the order shown.
    for (int i = 0; i < node->childCount(); ++i) texts.push_back(node->child(i)->text(0).toStdString());
    return texts;
  }

  TMainForm form;
  std::optional<std::string> answer;
  std::string proposal = "127.0.0.1";
  std::vector<Dialog> dialogs;
  std::vector<TConnectRequest> requests;
  std::vector<std::string> errors;
  // The reply to every question; a test sets it to false to play a Cancel.
  bool confirm = true;
  std::vector<std::string> questions;
  std::vector<std::string> infos;
};

}  // namespace ondrelxb::test
