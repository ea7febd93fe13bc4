// Dialog controls: made from their templates, laid out in dialog units, their
// built-in messages, and their texts.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstring>

#include "ui/pm/layer.h"

namespace winsys {

namespace {
// Builds dialog controls from template entries, sizes them, and lets callers drive them through
// messages and text calls. WinDlgBox calls CreateControl for each entry, appends the handle to the
// dialog's children, then runs LayoutDialog, which runs again whenever the dialog's font is
// shrunk, because all sizes derive from that font. An icon's path is parked on its label at
// creation and read back at layout, where the pixel size is known. User actions go the other way:
// Qt signals become WM_COMMAND or WM_CONTROL sent to the dialog.
constexpr const char* kIconProperty = "winsys_icon";  // a WC_ICON label's resource path
}  // namespace

QString IconPath(HMODULE m, ULONG id) {
  // No module and no matching id end alike: the empty path makes PngIcon return a null icon, so
  // the label stays blank.
  if (!m) return QString();
  for (int i = 0; i < m->icon_count; i++)
    if (m->icons[i].id == id) return QString::fromUtf8(m->icons[i].path);
  return QString();
}

QIcon PngIcon(const QString& path) {
  QImageReader reader(path, "png");
  // The format passed above is only tried first; with detection left on, the reader would go on to
  // probe other formats when the data is not PNG.
  reader.setAutoDetectImageFormat(false);
  const QImage image = reader.read();
  if (image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(image));
}

MRESULT ControlProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // May be null once the widget is gone. qobject_cast passes null through, so such a message gets
  // the same answer as one sent to the wrong type of control.
  QWidget* w = hwnd->widget.data();
  switch (msg) {
    case BM_SETCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(SHORT1FROMMP(mp1) != 0);
      return 0;
    case BM_QUERYCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
      return 0;
    case EM_SETTEXTLIMIT:
      // A limit of 0 is raised to 1. Qt also cuts text already in the field down to the new limit.
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->setMaxLength(std::max(1, int(SHORT1FROMMP(mp1))));
      return 1;
    case LM_INSERTITEM:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        const char* text = reinterpret_cast<const char*>(mp2);
        c->addItem(QString::fromUtf8(text ? text : ""));
        // The new item's index: the third insertion returns 2. Inserting into an empty list makes
        // Qt select item 0, so the dialog gets WM_CONTROL before this returns.
        return MRESULT(c->count() - 1);
      }
      return MRESULT(-1);
    case LM_SELECTITEM:
      if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(int(SHORT1FROMMP(mp1)));
      return 0;
    case LM_QUERYSELECTION:
      if (auto* c = qobject_cast<QComboBox*>(w)) return MRESULT(c->currentIndex());
      return MRESULT(-1);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Dialog units are a quarter of the average character width across and an
// eighth of the character height up.
void LayoutDialog(HWND dlg) {
  QWidget* d = dlg->widget.data();
  const DlgTemplate* t = dlg->dlg;
  if (!d || !t) return;
  QFontMetrics fm(d->font());
  double ux = std::max(1, fm.averageCharWidth()) / 4.0;
  double uy = std::max(1, fm.height()) / 8.0;
  // With an average width of 6 and a height of 16, ux is 1.5 and uy is 2, so a 200 by 100 template
  // becomes 300 by 200 pixels. Adding 0.5 rounds to the nearest pixel.
  int width = int(t->cx * ux + 0.5), height = int(t->cy * uy + 0.5);
  d->setFixedSize(width, height);
  for (HWND c : dlg->children) {
    QWidget* w = c->widget.data();
    const DlgItemTemplate* it = c->item;
    if (!w || !it) continue;
    int x = int(it->x * ux + 0.5), cw = int(it->cx * ux + 0.5);
    int ch = int(it->cy * uy + 0.5);
    // Template y counts up from the dialog's bottom, Qt's down from its top. With height 200, uy
    // 2, y 10 and cy 12, the top edge is 200 - 44 = 156.
    int y = height - int((it->y + it->cy) * uy + 0.5);
    QRect r(x, y, cw, ch);
    if (it->cls == WC_ENTRYFIELD) {
      // The margin lies outside the text area, as an entry field's frame does.
      int want = std::max(ch + 6, w->sizeHint().height());
      // Grows around the template's middle line: ch 24 and want 34 move a top of 156 to 156 + 12 -
      // 17 = 151.
      r = QRect(x - 3, y + ch / 2 - want / 2, cw + 6, want);
    } else if (it->cls == WC_PUSHBUTTON || it->cls == WC_AUTOCHECKBOX || it->cls == WC_DROPDOWN) {
      int want = std::max(ch, w->sizeHint().height());
      r = QRect(x, y + ch / 2 - want / 2, cw, want);
    } else if (it->cls == WC_ICON) {
      if (auto* label = qobject_cast<QLabel*>(w)) {
        QIcon icon = PngIcon(label->property(kIconProperty).toString());
        int side = std::min(cw, ch);
        label->setPixmap(icon.pixmap(side, side));
      }
    }
    w->setGeometry(r);
  }
}

// Creates one control of a dialog template.
HWND CreateControl(HWND dlg, const DlgItemTemplate* it, HMODULE module) {
  QWidget* parent = dlg->widget.data();
  QString text = ResourceText(it->text ? it->text : "");
  QWidget* w = nullptr;
  switch (it->cls) {
    case WC_ENTRYFIELD: {
      auto* e = new QLineEdit(text, parent);
      // A template limit of zero or less means 32 characters.
      e->setMaxLength(it->limit > 0 ? it->limit : 32);
      if (it->style & ES_UNREADABLE) e->setEchoMode(QLineEdit::Password);
      w = e;
      break;
    }
    case WC_AUTOCHECKBOX: w = new QCheckBox(text, parent); break;
    case WC_DROPDOWN: w = new QComboBox(parent); break;
    case WC_PUSHBUTTON: {
      auto* b = new QPushButton(text, parent);
      b->setAutoDefault(true);   // Enter presses the focused button
      b->setDefault((it->style & BS_DEFAULT) != 0);
      w = b;
      break;
    }
    case WC_GROUPBOX: {
      auto* g = new QGroupBox(text, parent);
      g->setAttribute(Qt::WA_TransparentForMouseEvents);
      w = g;
      break;
    }
    case WC_CENTERTEXT: {
      auto* l = new QLabel(text, parent);
      l->setAlignment(Qt::AlignCenter);
      w = l;
      break;
    }
    case WC_LEFTTEXT: {
      auto* l = new QLabel(text, parent);
      // Otherwise Qt would render text that looks like markup as rich text.
      l->setTextFormat(Qt::PlainText);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = l;
      break;
    }
    case WC_ICON: {
      auto* l = new QLabel(parent);
      l->setAlignment(Qt::AlignCenter);
      l->setProperty(kIconProperty, IconPath(module, it->icon));
      w = l;
      break;
    }
    default: w = new QWidget(parent); break;
  }
  w->setObjectName(QString::number(it->id));
  // NoFocus also makes WinDlgBox leave the control out of the tab order.
  if (!(it->style & WS_TABSTOP)) w->setFocusPolicy(Qt::NoFocus);
  HWND h = Register(Kind::Control, w);
  h->parent = dlg;
  h->owner = dlg;
  h->id = it->id;
  h->item = it;
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    ULONG id = it->id;
    // The combo box is its own context object, so the connection ends with it. Changes made by
    // LM_SELECTITEM are reported too, not just the user's.
    QObject::connect(c, QOverload<int>::of(&QComboBox::currentIndexChanged), c,
                     [dlg, id] { Send(dlg, WM_CONTROL, MPFROM2SHORT(id, 1), 0); });
  }
  // Narrower than QAbstractButton on purpose: a check box sends the dialog no WM_COMMAND when
  // toggled.
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    ULONG id = it->id;
    QObject::connect(b, &QPushButton::clicked, b,
                     [dlg, id] { Send(dlg, WM_COMMAND, MPFROM2SHORT(id, CMDSRC_PUSHBUTTON), 0); });
  }
  return h;
}

}  // namespace winsys

using namespace winsys;

BOOL WinSetWindowText(HWND hwnd, const char* text) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  QString s = QString::fromUtf8(text ? text : "");
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(s);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(s);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(s);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(s);
  else w->setWindowTitle(s);
  return TRUE;
}

BOOL WinSetToolTip(HWND hwnd, const char* text) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  w->setToolTip(QString::fromUtf8(text ? text : ""));
  return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cb, char* buf) {
  if (!buf || cb <= 0) return 0;
  // Written before the look-up, so a dead handle still leaves the caller a terminated string.
  buf[0] = '\0';
  QWidget* w = Widget(hwnd);
  if (!w) return 0;
  QString s;
  if (auto* e = qobject_cast<QLineEdit*>(w)) s = e->text();
  else if (auto* c = qobject_cast<QComboBox*>(w)) s = c->currentText();
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) s = b->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w)) s = g->title();
  else if (auto* l = qobject_cast<QLabel*>(w)) s = l->text();
  else s = w->windowTitle();
  QByteArray u = s.toUtf8();
  // cb counts the terminator. For "né" (bytes 6E C3 A9) and cb 3, n starts at 2, where A9 is a
  // continuation byte, so it drops to 1 and "n" is returned.
  LONG n = std::min<LONG>(LONG(u.size()), cb - 1);
  // Never cut a character in half: step back over UTF-8 continuation bytes.
  while (n > 0 && n < u.size() && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80)
    n--;
  std::memcpy(buf, u.constData(), size_t(n));
  buf[n] = '\0';
  return n;
}
