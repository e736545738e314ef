// Loading an NDJSON file a slice at a time, so the window stays responsive.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <filesystem>

#include "explorer/ExplorerPane.h"
#include "explorer/TopicTreeModel.h"

namespace ondrelxb::explorer {

bool ExplorerPane::Load(const QString& path) {
  auto file = std::make_unique<std::ifstream>(path.toStdString(), std::ios::binary);
  if (!*file) return false;
  if (loader_) FinishLoad(tr("replaced"));
  offline_ = true;
  if (!identity_.empty()) session_->Stop();
  identity_.clear();
  SetPaused(true);
  held_.clear();
  heldBytes_ = 0;
  tree_.SetReserved(0);
  model_->Reset([this] { tree_.Clear(); });
  std::error_code ec;
  loadSize_ = std::filesystem::file_size(path.toStdString(), ec);
  if (ec) loadSize_ = 0;
  // Filed as read, so the memory cap holds while loading; a line whose message could
  // not be kept under the cap (its content in base64 and the other fields) is not read.
  const std::size_t maxLine = tree_.MemoryCap() / 3 * 4 + (std::size_t{1} << 16);
  loadFile_ = std::move(file);
  loader_ = std::make_unique<NdjsonReader>(*loadFile_, maxLine);
  cancelLoad_->show();
  loadTimer_->start();
  UpdateStatus();
  return true;
}

void ExplorerPane::LoadSlice() {
  if (!loader_) return;
  const bool more = loader_->Read(loadSliceBytes, [this](xb::Message m) { tree_.Add(std::move(m)); });
  model_->Refresh();
  treeView_->viewport()->update();
  if (more) {
    UpdateStatus();
  } else {
    FinishLoad({});
  }
}

void ExplorerPane::CancelLoad() {
  if (loader_) FinishLoad(tr("cancelled"));
}

int ExplorerPane::LoadProgress() const {
  if (!loader_ || loadSize_ == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(100, loader_->BytesRead() * 100 / loadSize_));
}

void ExplorerPane::FinishLoad(const QString& how) {
  loadTimer_->stop();
  cancelLoad_->hide();
  const std::vector<std::string> errors = loader_->Errors();
  loader_.reset();
  loadFile_.reset();
  UpdateStatus();
  QString text = status_->text();
  if (!how.isEmpty()) text += tr(", loading %1").arg(how);
  if (!errors.empty()) {
    text += tr(", %1 lines not read (%2)").arg(errors.size()).arg(QString::fromStdString(errors.front()));
  }
  status_->setText(text);
}

}  // namespace ondrelxb::explorer
