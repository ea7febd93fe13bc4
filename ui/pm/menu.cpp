// Popup menus: built from their templates, opened at a point, their choices
// posted to the owner as WM_COMMAND.
#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QUrl>

#include "ui/pm/layer.h"

namespace {

// A popup menu that gives its native window back once it has been hidden: the
// window and its backing store (the menu's pixels, some 80 kB) are made again at
// the next popup, so that a menu used once does not keep them for the whole run.
class PopupMenu final : public QMenu {
 protected:
  void hideEvent(QHideEvent* e) override {
    QMenu::hideEvent(e);
    // Once the hide has run its course (the choice's action, the popup's end).
    QMetaObject::invokeMethod(this, [this] {
      if (!isVisible() && windowHandle()) destroy();
    }, Qt::QueuedConnection);
  }
};

// The menu template with that id in m, or null.
const MenuTemplate* FindMenu(HMODULE m, ULONG id) {
  if (!m) return nullptr;
  for (int i = 0; i < m->menu_count; i++)
    if (m->menus[i].id == id) return &m->menus[i];
  return nullptr;
}

// The action of item `id` in `menu`, or null.
QAction* FindItem(HWND menu, ULONG id) {
  auto* m = qobject_cast<QMenu*>(winsys::Widget(menu));
  if (!m || id == 0) return nullptr;
  for (QAction* a : m->actions())
    if (!a->isSeparator() && a->data().toUInt() == id) return a;
  return nullptr;
}

// A template's item text as Qt shows it: "~" marks the mnemonic (the next
// character, underlined, chooses the item from the keyboard), "&" is itself.
QString ItemText(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == u'~') out += u'&';
    else if (c == u'&') out += QStringLiteral("&&");
    else out += c;
  }
  return out;
}

}  // namespace

using namespace winsys;

HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id) {
  EnsureApp();
  const MenuTemplate* t = FindMenu(module, id);
  if (!t) return nullptr;
  auto* menu = new PopupMenu;
  HWND h = Register(Kind::Menu, menu);
  h->owner = owner;
  h->id = id;
  for (int i = 0; i < t->count; i++) {
    const MenuItemTemplate& it = t->items[i];
    QAction* a = (it.style & MIS_SEPARATOR) ? menu->addSeparator()
                                           : menu->addAction(ItemText(ResourceText(it.text ? it.text : "")));
    a->setData(QVariant::fromValue(uint(it.id)));
    if (it.attr & MIA_DISABLED) a->setEnabled(false);
    if (it.style & MIS_SEPARATOR) continue;
    if ((it.style & MIS_CHECKABLE) || (it.attr & MIA_CHECKED)) a->setCheckable(true);
    if (it.attr & MIA_CHECKED) a->setChecked(true);
    ULONG cmd = it.id;
    QObject::connect(a, &QAction::triggered, menu, [h, a, cmd] {
      if (a->isCheckable()) a->setChecked(!a->isChecked());   // undo Qt's toggle: the owner decides
      WinPostMsg(h->owner, WM_COMMAND, MPFROM2SHORT(cmd, CMDSRC_MENU), MPFROM2SHORT(0, 1));
    });
  }
  return h;
}

BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG, ULONG) {
  auto* m = qobject_cast<QMenu*>(Widget(menu));
  if (!m) return FALSE;
  if (IsLive(owner)) menu->owner = owner;
  // QMenu keeps itself on the screen that holds the point.
  m->popup(GlobalFromWindow(parent, POINTL{x, y}));
  return TRUE;
}

BOOL WinCheckMenuItem(HWND menu, ULONG id, BOOL checked) {
  QAction* a = FindItem(menu, id);
  if (!a) return FALSE;
  a->setCheckable(true);
  a->setChecked(checked != FALSE);
  return TRUE;
}

BOOL WinIsMenuItemChecked(HWND menu, ULONG id) {
  QAction* a = FindItem(menu, id);
  return a && a->isChecked() ? TRUE : FALSE;
}

BOOL WinOpenFile(const char* path) {
  EnsureApp();
  if (!path || !*path) return FALSE;
  const QUrl url = QUrl::fromLocalFile(QFileInfo(QString::fromUtf8(path)).absoluteFilePath());
  if (QDesktopServices::openUrl(url)) return TRUE;
  // A platform without the desktop's services (offscreen): xdg-open itself,
  // the URL its one argument.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}) ? TRUE : FALSE;
}
