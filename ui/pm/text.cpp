// Text and fonts: drawing and measuring text with a per-window cache of laid
// out texts, the font presentation parameter and its string form, the font
// chooser, and the file chooser beside it.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "ui/pm/layer.h"

namespace winsys {

namespace {

// `text` laid out in the font of hwnd's widget w, from the window's cache, or
// laid out now in place of the entry drawn longest ago. The glyphs are those
// QPainter::drawText gives, at the same places.
const LaidOutText& LayOutText(HWND hwnd, QWidget* w, const QString& text) {
  if (hwnd->texts.empty()) hwnd->texts.resize(size_t(L().text_cache_entries));
  const QFont& font = w->font();
  const int dpi = w->logicalDpiY();
  LaidOutText* oldest = &hwnd->texts[0];
  for (LaidOutText& t : hwnd->texts) {
    if (t.used != 0 && t.dpi == dpi && t.text == text && t.font == font) {
      t.used = ++hwnd->text_clock;
      return t;
    }
    if (t.used < oldest->used) oldest = &t;
  }
  LaidOutText& t = *oldest;
  QTextLayout layout(text, font, w);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  t.text = text;
  t.font = font;
  t.dpi = dpi;
  t.runs = layout.glyphRuns();
  t.ascent = line.isValid() ? line.ascent() : 0;
  t.advance = QFontMetrics(font, w).horizontalAdvance(text);
  t.used = ++hwnd->text_clock;
  return t;
}

}  // namespace

}  // namespace winsys

using namespace winsys;

LONG GpiCharStringAt(HPS hps, const POINTL* pt, LONG len, const char* text) {
  if (!hps || !pt || len < 0 || (len > 0 && !text)) return GPI_ERROR;
  const LaidOutText& t = LayOutText(hps->hwnd, hps->widget, QString::fromUtf8(text, len));
  if (hps->painter) {
    hps->painter->setPen(ColorOf(hps->color));
    const QPointF top_left(pt->x, hps->height - pt->y - t.ascent);
    for (const QGlyphRun& run : t.runs)
      hps->painter->drawGlyphRun(top_left, run);
  }
  hps->pos = POINTL{pt->x + t.advance, pt->y};
  return GPI_OK;
}

LONG GpiQueryTextWidth(HPS hps, LONG len, const char* text) {
  if (!hps || len <= 0 || !text) return 0;
  return LayOutText(hps->hwnd, hps->widget, QString::fromUtf8(text, len)).advance;
}

BOOL GpiQueryTextInk(HPS hps, LONG len, const char* text, RECTL* ink) {
  if (!ink) return FALSE;
  *ink = RECTL{0, 0, 0, 0};
  if (!hps || len <= 0 || !text) return FALSE;
  const LaidOutText& t = LayOutText(hps->hwnd, hps->widget, QString::fromUtf8(text, len));
  // Room for glyphs that reach an em and more past the pen or the advance on
  // every side: the pen at (pad, the baseline pad rows above the bottom).
  const int em = std::max(1, QFontInfo(t.font).pixelSize());
  const int pad = 2 * em + 4;
  QImage img(t.advance + 2 * pad, 2 * pad + int(t.ascent) + 1, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setPen(Qt::white);
    const QPointF top_left(pad, img.height() - pad - t.ascent);   // as GpiCharStringAt places it
    for (const QGlyphRun& run : t.runs) p.drawGlyphRun(top_left, run);
  }
  int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;   // Qt pixels, inclusive
  for (int y = 0; y < img.height(); y++) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); x++) {
      if (qAlpha(row[x]) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (left > right) return FALSE;
  // Qt row r is bottom-up row height - 1 - r; the baseline's row is pad.
  *ink = RECTL{left - pad, img.height() - 1 - bottom - pad, right + 1 - pad, img.height() - top - pad};
  return TRUE;
}

BOOL GpiQueryFontMetrics(HPS hps, LONG cb, FONTMETRICS* fm) {
  if (!hps || !fm || cb < LONG(sizeof(FONTMETRICS))) return FALSE;
  QWidget* w = hps->widget;
  QFontMetrics m = w->fontMetrics();
  QFontInfo info = w->fontInfo();
  // lEmHeight: the em square's height in pixels, QFontInfo::pixelSize().
  fm->lEmHeight = std::max(1, info.pixelSize());
  // lAveCharWidth: QFontMetrics::averageCharWidth().
  fm->lAveCharWidth = std::max(1, m.averageCharWidth());
  // lEmInc: the em increment, the width of the em square, which is as wide
  // as it is high: QFontInfo::pixelSize() again. (The advance of U+2003 EM
  // SPACE is the same in proportional fonts, but only a character cell in
  // monospaced ones.)
  fm->lEmInc = fm->lEmHeight;
  fm->lMaxAscender = m.ascent();
  fm->lMaxDescender = m.descent();
  return TRUE;
}

bool WinFontFromString(const char* text, QFont* font) {
  if (!text) return false;
  int points = 0, i = 0;
  while (text[i] >= '0' && text[i] <= '9' && i < 3)
    points = points * 10 + (text[i++] - '0');
  if (i == 0 || points < 1 || text[i] != '.' || text[i + 1] == '\0') return false;
  QString face = QString::fromUtf8(text + i + 1).trimmed();
  // Trailing style words, in any order: " Bold", " Italic", " Underline", " Strikeout".
  bool bold = false, italic = false, underline = false, strikeout = false;
  for (bool more = true; more;) {
    more = false;
    for (auto [word, flag] : {std::pair<const char*, bool*>{" Bold", &bold}, {" Italic", &italic},
                              {" Underline", &underline}, {" Strikeout", &strikeout}}) {
      if (!*flag && face.endsWith(QLatin1String(word)) && face.size() > qsizetype(std::strlen(word))) {
        face.chop(qsizetype(std::strlen(word)));
        face = face.trimmed();
        *flag = more = true;
      }
    }
  }
  if (face.isEmpty()) return false;
  QFont f(face, points);
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  f.setStrikeOut(strikeout);
  *font = f;
  return true;
}

QString WinFontToString(const QFont& font, int size) {
  int points = font.pointSize();
  if (points <= 0) points = int(font.pointSizeF() + 0.5);
  if (points <= 0) points = QFontInfo(font).pointSize();
  if (points <= 0 || points > 999) return QString();
  QString s = QString::number(points) + "." + font.family();
  if (font.bold()) s += " Bold";
  if (font.italic()) s += " Italic";
  if (font.underline()) s += " Underline";
  if (font.strikeOut()) s += " Strikeout";
  if (s.toUtf8().size() + 1 > size) return QString();
  return s;
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cb, const void* value) {
  QWidget* w = Widget(hwnd);
  if (!w || id != PP_FONTNAMESIZE) return FALSE;
  const char* text = static_cast<const char*>(value);
  size_t n = text ? strnlen(text, cb) : 0;
  hwnd->font.assign(text ? text : "", n);
  hwnd->has_font = n > 0;
  QFont font;
  if (hwnd->has_font && WinFontFromString(hwnd->font.c_str(), &font)) w->setFont(font);
  else w->setFont(QFont());  // back to the inherited font
  if (hwnd->kind == Kind::Dialog) LayoutDialog(hwnd);
  Send(hwnd, WM_PRESPARAMCHANGED, MPFROMSHORT(PP_FONTNAMESIZE), 0);
  return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG, ULONG* found, ULONG cb, void* buf, ULONG) {
  if (found) *found = 0;
  char* out = static_cast<char*>(buf);
  if (out && cb > 0) out[0] = '\0';
  if (!IsLive(hwnd) || id1 != PP_FONTNAMESIZE || !hwnd->has_font || !out || cb == 0) return 0;
  size_t n = std::min<size_t>(hwnd->font.size(), cb - 1);
  std::memcpy(out, hwnd->font.data(), n);
  out[n] = '\0';
  if (found) *found = PP_FONTNAMESIZE;
  return ULONG(n + 1);
}

BOOL WinFontDlg(HWND owner, char* font, int size) {
  if (!font || size <= 0) return FALSE;
  QWidget* parent = Widget(owner);
  QFont start = parent ? parent->font() : QApplication::font();
  WinFontFromString(font, &start);
  bool ok = false;
  int token = BeginModal([] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  QFont chosen = QFontDialog::getFont(&ok, start, parent ? parent->window() : nullptr,
                                      ResourceText(L().font_dialog_title.c_str()));
  EndModal(token);
  if (!ok) return FALSE;
  QByteArray s = WinFontToString(chosen, size).toUtf8();
  if (s.isEmpty()) return FALSE;
  std::memcpy(font, s.constData(), size_t(s.size()) + 1);
  return TRUE;
}

BOOL WinFileDlg(HWND owner, const char* title, const char* start, char* path, int size) {
  if (!path || size <= 0) return FALSE;
  QWidget* parent = Widget(owner);
  QFileDialog dialog(parent ? parent->window() : nullptr, ResourceText(title ? title : ""));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setFilter(dialog.filter() | QDir::Hidden);
  const QString from = QFile::decodeName(start ? start : "");
  const QFileInfo at(from);
  if (at.isDir()) {
    dialog.setDirectory(from);
  } else if (!from.isEmpty()) {
    dialog.setDirectory(at.absolutePath());
    dialog.selectFile(at.fileName());
  }
  int token = BeginModal([] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  const bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  EndModal(token);
  if (!ok) return FALSE;
  const QByteArray chosen = QFile::encodeName(dialog.selectedFiles().first());
  if (chosen.isEmpty() || chosen.size() >= size) return FALSE;
  std::memcpy(path, chosen.constData(), size_t(chosen.size()) + 1);
  return TRUE;
}
