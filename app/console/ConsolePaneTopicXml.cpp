#include "console/ConsolePane.h"

// The selected topic's XML, indented, and finding text in it.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <pugixml.hpp>
#include <sstream>

#include "FixedPitchFont.h"

namespace ondrelxb {

namespace {

// Indented for reading; a text that is not XML stays as it came.
QString PrettyXml(const std::string& xml) {
  pugi::xml_document doc;
  if (xml.empty() || !doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_comments)) {
    return QString::fromStdString(xml);
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration | pugi::format_attribute_single_quote);
  return QString::fromStdString(out.str()).trimmed();
}

}  // namespace

QWidget* ConsolePane::CreateTopicXml(QWidget* parent) {
  auto* detail = new QWidget(parent);
  auto* detailLayout = new QVBoxLayout(detail);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  xmlFind_ = new QLineEdit(detail);
  xmlFind_->setObjectName("ConsoleXmlFind");
  xmlFind_->setPlaceholderText(tr("Find in the topic's XML (Enter: next)"));
  xmlFind_->setAccessibleName(tr("Find in the topic's XML"));
  xml_ = new QPlainTextEdit(detail);
  xml_->setObjectName("ConsoleTopicXml");
  xml_->setAccessibleName(tr("Topic XML"));
  xml_->setReadOnly(true);
  xml_->setLineWrapMode(QPlainTextEdit::NoWrap);
  xml_->setFont(FixedPitchFont());
  xml_->setMinimumHeight(3 * xml_->fontMetrics().lineSpacing());
  detailLayout->addWidget(xmlFind_);
  detailLayout->addWidget(xml_, 1);
  return detail;
}

void ConsolePane::ShowTopicXml(const ConsoleTopic& topic) {
  const QString text = PrettyXml(topic.values[ConsoleTopic::kXml].raw);
  if (xml_->toPlainText() != text) xml_->setPlainText(text);
}

void ConsolePane::FindInXml() {
  const QString text = xmlFind_->text();
  if (text.isEmpty()) return;
  if (!xml_->find(text)) {
    xml_->moveCursor(QTextCursor::Start);
    xml_->find(text);
  }
}

}  // namespace ondrelxb
