// Translation: the program's and Qt's translations for the user's language,
// the translated texts handed out as UTF-8, and the placeholders filled in.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

#include "ui/pm/layer.h"

namespace winsys {

namespace {

// Installs the translation BASE_<language>.qm of `dir` for `locale` when there
// is one; the translator lives as long as the application object.
void InstallTranslation(const QLocale& locale, const QString& base, const QString& dir) {
  auto* t = new QTranslator(QCoreApplication::instance());
  if (t->load(locale, base, QStringLiteral("_"), dir)) QCoreApplication::installTranslator(t);
  else delete t;
}

// How many bytes of the first `n` bytes of `text` end at a UTF-8 character boundary.
size_t WholeCharacters(const char* text, size_t n) {
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

QString ResourceText(const char* text) {
  if (!text) return QString();
  const std::string& context = L().text_context;
  if (context.empty()) return QString::fromUtf8(text);
  return QString::fromUtf8(WinText(context.c_str(), text));
}

void LoadTranslations(const char* dir_base) {
  Layer& l = L();
  {
    std::lock_guard<std::mutex> g(l.text_lock);
    if (l.translations_loaded) return;
  }
  const QLocale locale;   // the user's, from the environment
  // Qt's own texts (the font dialog, the buttons of message boxes).
  InstallTranslation(locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (dir_base && *dir_base) {
    const QFileInfo file(QString::fromUtf8(dir_base));
    QString dir = file.path();
    if (QDir::isRelativePath(dir)) dir = QCoreApplication::applicationDirPath() + QLatin1Char('/') + dir;
    InstallTranslation(locale, file.fileName(), dir);
  }
  std::lock_guard<std::mutex> g(l.text_lock);
  l.translations_loaded = true;
}

}  // namespace winsys

using namespace winsys;

const char* WinText(const char* context, const char* source) {
  if (!source) return "";
  if (!context) return source;
  Layer& l = L();
  std::lock_guard<std::mutex> g(l.text_lock);
  if (!l.translations_loaded || !QCoreApplication::instance()) return source;
  auto it = l.text_cache.find(std::pair<std::string_view, std::string_view>(context, source));
  if (it == l.text_cache.end()) {
    // An unfinished entry is not in the .qm file: the source stands.
    QString t = QCoreApplication::translate(context, source);
    it = l.text_cache.emplace(std::make_pair(std::string(context), std::string(source)),
                              t.isEmpty() ? std::string(source) : t.toStdString()).first;
  }
  return it->second.c_str();
}

LONG WinFormatText(char* out, LONG size, const char* pattern, const char* const* args, LONG count) {
  if (!out || size <= 0) return -1;
  out[0] = '\0';
  if (!pattern) return -1;
  const size_t room = static_cast<size_t>(size) - 1;   // bytes before the NUL
  size_t n = 0;
  bool fits = true;
  // Appends `len` bytes of `s`, or as many whole characters of them as fit.
  auto put = [&](const char* s, size_t len) {
    if (!fits) return;
    if (len > room - n) {
      len = WholeCharacters(s, room - n);
      fits = false;
    }
    std::memcpy(out + n, s, len);
    n += len;
  };
  for (const char* p = pattern; *p && fits;) {
    if (p[0] == '%' && p[1] == '%') {
      put("%", 1);
      p += 2;
    } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && p[1] - '1' < count && args) {
      const char* arg = args[p[1] - '1'];
      if (arg) put(arg, std::strlen(arg));
      p += 2;
    } else {
      const char* next = std::strchr(p + 1, '%');
      put(p, next ? static_cast<size_t>(next - p) : std::strlen(p));
      p = next ? next : p + std::strlen(p);
    }
  }
  out[n] = '\0';
  return fits ? static_cast<LONG>(n) : -1;
}

LONG WinFormatTextIn(char* out, LONG size, const char* context, const char* pattern, const char* const* args,
                     LONG count) {
  const LONG n = WinFormatText(out, size, WinText(context, pattern), args, count);
  return n >= 0 ? n : WinFormatText(out, size, pattern, args, count);
}
