// Dialogs and message boxes: a dialog template run modally with its
// procedure, its placement, dismissal and the default dialog procedure.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

#include "ui/pm/layer.h"

namespace winsys {

namespace {

class DialogWidget : public QDialog {
 public:
  DialogWidget(HWND self, QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
        self_(self) {}
  void reject() override {}  // Esc and Close go through the dialog procedure

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      Send(self_, WM_COMMAND, MPFROM2SHORT(DID_CANCEL, CMDSRC_OTHER), 0);
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    if (self_->dismissed) return e->accept();
    e->ignore();
    Send(self_, WM_CLOSE, 0, 0);
  }

 private:
  HWND self_;
};

// The dialog template with that id in m, or null.
const DlgTemplate* FindDialog(HMODULE m, ULONG id) {
  if (!m) return nullptr;
  for (int i = 0; i < m->dialog_count; i++)
    if (m->dialogs[i].id == id) return &m->dialogs[i];
  return nullptr;
}

// Places dialog d as its template says, relative to the desktop, kept on the
// primary screen's available area.
void PlaceDialog(QWidget* d, const DlgTemplate* t) {
  QFontMetrics fm(d->font());
  double ux = std::max(1, fm.averageCharWidth()) / 4.0, uy = std::max(1, fm.height()) / 8.0;
  int x = int(t->x * ux + 0.5), y = int(t->y * uy + 0.5);
  QPoint g(Primary().x() + x, QtYFromDesk(y, d->height()));
  QScreen* s = QGuiApplication::primaryScreen();
  QRect avail = s ? s->availableGeometry() : Primary();
  g.setX(std::clamp(g.x(), avail.left(), std::max(avail.left(), avail.right() - d->width())));
  g.setY(std::clamp(g.y(), avail.top() + 24, std::max(avail.top() + 24, avail.bottom() - d->height())));
  d->move(g);
}

}  // namespace

HWND CreateControl(HWND dlg, const DlgItemTemplate* it, HMODULE module);

}  // namespace winsys

using namespace winsys;

ULONG WinDlgBox(HWND, HWND owner, PFNWP proc, HMODULE module, ULONG id, void* create_param) {
  EnsureApp();
  const DlgTemplate* t = FindDialog(module, id);
  if (!t) return DID_ERROR;
  QWidget* owner_widget = Widget(owner);
  HWND dlg = Register(Kind::Dialog, nullptr);
  auto* d = new DialogWidget(dlg, owner_widget ? owner_widget->window() : nullptr);
  dlg->widget = d;
  dlg->proc = proc;
  dlg->owner = owner;
  dlg->id = id;
  dlg->dlg = t;
  d->setWindowTitle(QString::fromUtf8(t->title ? t->title : ""));
  d->setModal(true);
  // Template order is creation order (z order) and tab order. Group boxes let
  // the pointer through to the fields they frame.
  QWidget* prev = nullptr;
  for (int i = 0; i < t->count; i++) {
    HWND c = CreateControl(dlg, &t->items[i], module);
    dlg->children.push_back(c);
    QWidget* w = c->widget.data();
    if (w->focusPolicy() != Qt::NoFocus) {
      if (prev) QWidget::setTabOrder(prev, w);
      prev = w;
    }
  }
  LayoutDialog(dlg);
  PlaceDialog(d, t);
  Send(dlg, WM_INITDLG, 0, reinterpret_cast<MPARAM>(create_param));
  ULONG result = DID_ERROR;
  if (IsLive(dlg)) {
    if (!dlg->dismissed) {
      int token = BeginModal([dlg] { WinDismissDlg(dlg, DID_CANCEL); });
      d->exec();
      EndModal(token);
    }
    result = dlg->result;
    DestroyTree(dlg);
  }
  delete d;
  return result;
}

BOOL WinDismissDlg(HWND dlg, ULONG result) {
  if (!IsLive(dlg) || dlg->kind != Kind::Dialog) return FALSE;
  dlg->result = result;
  dlg->dismissed = true;
  if (auto* d = qobject_cast<QDialog*>(dlg->widget.data())) d->done(int(result));
  return TRUE;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
  switch (msg) {
    case WM_COMMAND: WinDismissDlg(hwnd, SHORT1FROMMP(mp1)); return 0;
    case WM_CLOSE: Send(hwnd, WM_COMMAND, MPFROM2SHORT(DID_CANCEL, CMDSRC_OTHER), 0); return 0;
    default: return 0;
  }
}

HWND WinWindowFromID(HWND parent, ULONG id) {
  if (!IsLive(parent)) return nullptr;
  for (HWND c : parent->children)
    if (c->id == id) return c;
  return nullptr;
}

MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND c = WinWindowFromID(dlg, id);
  return c ? Send(c, msg, mp1, mp2) : 0;
}

ULONG WinMessageBox(HWND, HWND owner, const char* text, const char* title, ULONG, ULONG style) {
  EnsureApp();
  QWidget* o = Widget(owner);
  QMessageBox box(o ? o->window() : nullptr);
  box.setWindowTitle(QString::fromUtf8(title ? title : "Error"));
  box.setText(QString::fromUtf8(text ? text : ""));
  box.setIcon((style & MB_ICONHAND) ? QMessageBox::Critical : QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  int token = BeginModal([&box] { box.done(QMessageBox::Ok); });
  box.exec();
  EndModal(token);
  return (style & 0x000F) == MB_ENTER ? MBID_ENTER : MBID_OK;
}
