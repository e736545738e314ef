/*
 * Turns picture numbers into icons built from SVG files held in the program's resources. Icon()
 * gets its file from Path(), and the constructor registers the resources, which has to happen
 * before such a path can be opened.
 */
#include "ImageList.h"

// The pictures live in a static library; registering them here makes the linker keep them.
static void InitImageListResources() { Q_INIT_RESOURCE(icons); }

namespace ondrelxb {

TImageList::TImageList(QObject* parent) : QObject(parent) {
  InitImageListResources();
  setObjectName(QStringLiteral("ImageList1"));
}

// The enum value repeats the number that starts the file name, 63 for 63-server.svg, but no name
// is built from it: a new picture needs an enum value and a case here.
QString TImageList::Path(int index) {
  switch (index) {
    case iiPlugConnect: return QStringLiteral(":/icons/11-plug-connect.svg");
    case iiDocumentPages: return QStringLiteral(":/icons/12-document-pages.svg");
    case iiDatabaseAdd: return QStringLiteral(":/icons/21-database-add.svg");
    case iiDatabaseRemove: return QStringLiteral(":/icons/24-database-remove.svg");
    case iiPlugUnplugged: return QStringLiteral(":/icons/31-plug-unplugged.svg");
    case iiPencilLine: return QStringLiteral(":/icons/32-pencil-line.svg");
    case iiBook: return QStringLiteral(":/icons/35-book.svg");
    case iiFolderClosed: return QStringLiteral(":/icons/37-folder-closed.svg");
    case iiFolderOpen: return QStringLiteral(":/icons/39-folder-open.svg");
    case iiPeople: return QStringLiteral(":/icons/43-people.svg");
    case iiServer: return QStringLiteral(":/icons/63-server.svg");
    default: return {};
  }
}

QIcon TImageList::Icon(int index) const {
  const QString path = Path(index);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

}  // namespace ondrelxb
