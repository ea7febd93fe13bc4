// Popup menus: built from their templates, opened at a point, their choices
// posted to the owner as WM_COMMAND.
#include <QAction>
#include <QMenu>

#include "ui/pm/layer.h"

namespace {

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

}  // namespace

using namespace winsys;

HWND WinLoadMenu(HWND owner, HMODULE module, ULONG id) {
  EnsureApp();
  const MenuTemplate* t = FindMenu(module, id);
  if (!t) return nullptr;
  auto* menu = new QMenu;
  HWND h = Register(Kind::Menu, menu);
  h->owner = owner;
  h->id = id;
  for (int i = 0; i < t->count; i++) {
    const MenuItemTemplate& it = t->items[i];
    QAction* a = (it.style & MIS_SEPARATOR) ? menu->addSeparator()
                                           : menu->addAction(ResourceText(it.text ? it.text : ""));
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
