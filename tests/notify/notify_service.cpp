// kestrow-test-notifyd: a notification service for the tests. It owns
// org.freedesktop.Notifications on the bus at ADDRESS and appends one line per
// Notify call to RECORD:
//   id TAB replaces_id TAB app_name TAB summary TAB body TAB desktop-entry LF
// (tab, newline and backslash in the texts escaped as \t, \n, \\). The id is
// replaces_id when that names a notification it gave out, else a new one. With
// --mute it records each call and never answers it. RECORD is created, empty,
// once the name is owned: the tests wait for it.
//
//   kestrow-test-notifyd ADDRESS RECORD [--mute]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";

// A text of the record, escaped so that it stays one field.
QByteArray Field(const QString& s) {
  QByteArray out;
  for (char c : s.toUtf8()) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

class Service : public QDBusVirtualObject {
 public:
  Service(QFile* record, bool mute) : record_(record), mute_(mute) {}

  QString introspect(const QString&) const override {
    return "<interface name=\"org.freedesktop.Notifications\">"
           "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
           "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
           "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
           "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
           "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
           "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
           "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
           "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
           "<arg type=\"s\" direction=\"out\"/></method></interface>";
  }

  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != kService) return false;
    const QString member = m.member();
    if (member == "Notify" && m.signature() == "susssasa{sv}i") {
      const QList<QVariant> a = m.arguments();
      uint replaces = a[1].toUInt();
      uint id = ids_.contains(replaces) ? replaces : ++next_;
      ids_.insert(id);
      QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
      record_->write(QByteArray::number(id) + '\t' + QByteArray::number(replaces) + '\t' + Field(a[0].toString()) +
                     '\t' + Field(a[3].toString()) + '\t' + Field(a[4].toString()) + '\t' +
                     Field(hints.value("desktop-entry").toString()) + '\n');
      record_->flush();
      if (!mute_) bus.send(m.createReply(QVariant::fromValue(id)));
      return true;
    }
    if (member == "GetCapabilities") return bus.send(m.createReply(QStringList{"body"}));
    if (member == "GetServerInformation")
      return bus.send(m.createReply(QList<QVariant>{"kestrow-test-notifyd", "kestrow", "1", "1.2"}));
    if (member == "CloseNotification") return bus.send(m.createReply());
    return false;
  }

 private:
  QFile* record_;
  bool mute_;
  uint next_ = 0;
  QSet<uint> ids_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDRESS RECORD [--mute]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const bool mute = argc > 3 && QByteArray(argv[3]) == "--mute";
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), "notifyd");
  if (!bus.isConnected()) {
    std::fprintf(stderr, "kestrow-test-notifyd: cannot connect to %s\n", argv[1]);
    return 1;
  }
  QFile record(QString::fromUtf8(argv[2]) + ".part");
  if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  Service service(&record, mute);
  if (!bus.registerVirtualObject(kPath, &service) || !bus.registerService(kService)) {
    std::fprintf(stderr, "kestrow-test-notifyd: cannot own %s\n", kService);
    return 1;
  }
  // Only now is the name owned: the record appears under its own name.
  // (rename(2): QFile::rename would close the file first.)
  if (std::rename(record.fileName().toLocal8Bit().constData(), argv[2]) != 0) return 1;
  return app.exec();   // until SIGTERM; every line is flushed as written
}
