#pragma once

#include <QIcon>
#include <QObject>

namespace ondrelxb {

// The window's image list: 24 by 24 pictures by index, shared by the actions and the tree.
class TImageList : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSize = 24;
  enum : int {
    iiPlugConnect = 11,
    iiDocumentPages = 12,
    iiDatabaseAdd = 21,
    iiDatabaseRemove = 24,
    iiPlugUnplugged = 31,
    iiPencilLine = 32,
    iiBook = 35,
    iiFolderClosed = 37,
    iiFolderOpen = 39,
    iiPeople = 43,
    iiServer = 63,
  };

  explicit TImageList(QObject* parent = nullptr);

  // A null icon for an index without a picture.
  QIcon Icon(int index) const;
  // The resource path of a picture, empty for an index without one.
  static QString Path(int index);
};

}  // namespace ondrelxb
