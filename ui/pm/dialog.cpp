// Dialogs and message boxes: a dialog template run modally with its
// procedure, its placement, dismissal and the default dialog procedure.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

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
  // The work area the dialog must lie wholly inside once shown.
  void SetArea(const QRect& area) { area_ = area; }

 protected:
  // The frame a window system adds is known only once the dialog shows: then
  // the dialog is moved the least needed to bring the frame inside the area.
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    QTimer::singleShot(0, this, [this] { KeepInside(); });
  }
  void KeepInside() {
    if (area_.isEmpty()) return;
    QRect f = frameGeometry();
    int dx = 0, dy = 0;
    if (f.right() > area_.right()) dx = area_.right() - f.right();
    if (f.left() + dx < area_.left()) dx = area_.left() - f.left();
    if (f.bottom() > area_.bottom()) dy = area_.bottom() - f.bottom();
    if (f.top() + dy < area_.top()) dy = area_.top() - f.top();
    if (dx || dy) move(pos() + QPoint(dx, dy));
  }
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
  QRect area_;
};

// The dialog template with that id in m, or null.
const DlgTemplate* FindDialog(HMODULE m, ULONG id) {
  if (!m) return nullptr;
  for (int i = 0; i < m->dialog_count; i++)
    if (m->dialogs[i].id == id) return &m->dialogs[i];
  return nullptr;
}

// Room kept above a dialog for the title bar a window manager adds, and
// around it for the frame's border.
constexpr int kTitleAllowance = 24;
constexpr int kFrameAllowance = 4;
// Font changes tried at most while shrinking a dialog to its screen.
constexpr int kFitAttempts = 8;

// The screen that holds most of `w`'s top-level window; the primary one when
// it is on none (or there is no such window).
QScreen* ScreenOf(QWidget* w) {
  QScreen* best = QGuiApplication::primaryScreen();
  if (!w) return best;
  QRect g = w->window()->frameGeometry();
  long long most = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    QRect in = s->geometry().intersected(g);
    long long area = in.isEmpty() ? 0 : (long long)in.width() * in.height();
    if (area > most) {
      most = area;
      best = s;
    }
  }
  return best;
}

// The work area of `screen`.
QRect WorkArea(QScreen* screen) { return screen ? screen->availableGeometry() : Primary(); }

// A dialog's room on `screen`: its work area less the room for a frame.
QRect DialogArea(QScreen* screen) {
  return WorkArea(screen).adjusted(kFrameAllowance, kTitleAllowance, -kFrameAllowance, -kFrameAllowance);
}

// Makes dialog `dlg` fit `area`: while its layout in dialog units is larger,
// its font is made smaller in proportion (the layout follows the font).
void FitDialogFont(HWND dlg, const QRect& area) {
  QWidget* d = dlg->widget.data();
  for (int i = 0; i < kFitAttempts && d; i++) {
    if (d->width() <= area.width() && d->height() <= area.height()) return;
    QFont f = d->font();
    double pt = f.pointSizeF() > 0 ? f.pointSizeF() : QFontInfo(f).pointSizeF();
    double scale = std::min(double(area.width()) / d->width(), double(area.height()) / d->height());
    double smaller = std::floor(pt * scale);
    if (smaller >= pt) smaller = pt - 1;
    if (smaller < 1) return;
    f.setPointSizeF(smaller);
    d->setFont(f);
    LayoutDialog(dlg);
  }
}

// Places dialog d centred on `owner`'s window (the window it belongs to), or
// centred in `area` when it has none, then moved the least needed to lie
// wholly inside `area`.
void PlaceDialog(QWidget* d, QWidget* owner, const QRect& area) {
  const QPoint centre = owner ? owner->window()->frameGeometry().center() : area.center();
  QPoint g(centre.x() - d->width() / 2, centre.y() - d->height() / 2);
  g.setX(std::clamp(g.x(), area.left(), std::max(area.left(), area.right() + 1 - d->width())));
  g.setY(std::clamp(g.y(), area.top(), std::max(area.top(), area.bottom() + 1 - d->height())));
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
  d->setWindowTitle(ResourceText(t->title ? t->title : ""));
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
  // Centred on the window that owns it, once WM_INITDLG has given it its font
  // (which sizes it), and wholly on that window's screen, whatever the font.
  QScreen* screen = ScreenOf(owner_widget);
  const QRect area = DialogArea(screen);
  d->SetArea(WorkArea(screen));
  PlaceDialog(d, owner_widget, area);
  Send(dlg, WM_INITDLG, 0, reinterpret_cast<MPARAM>(create_param));
  if (IsLive(dlg) && !dlg->dismissed) {
    FitDialogFont(dlg, area);
    PlaceDialog(d, owner_widget, area);
  }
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
  box.setWindowTitle(title ? QString::fromUtf8(title) : QCoreApplication::translate("winsys", "Error"));
  box.setText(QString::fromUtf8(text ? text : ""));
  box.setIcon((style & MB_ICONHAND)       ? QMessageBox::Critical
              : (style & MB_ICONQUESTION) ? QMessageBox::Question
                                          : QMessageBox::NoIcon);
  if ((style & 0x000F) == MB_YESNO) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    int token = BeginModal([&box] { box.done(QMessageBox::No); });
    const int answer = box.exec();
    EndModal(token);
    return answer == QMessageBox::Yes ? MBID_YES : MBID_NO;
  }
  box.setStandardButtons(QMessageBox::Ok);
  int token = BeginModal([&box] { box.done(QMessageBox::Ok); });
  box.exec();
  EndModal(token);
  return (style & 0x000F) == MB_ENTER ? MBID_ENTER : MBID_OK;
}
