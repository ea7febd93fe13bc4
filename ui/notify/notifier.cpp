// Desktop notifications over Qt D-Bus: one asynchronous Notify call at a time,
// the returned id kept for the notice that replaces it.
#include "ui/notify/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstring>

namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
constexpr int kDefaultTimeoutMs = 25000;   // libdbus's own default
// Notices waiting for the call in flight. A notice that replaces another merges
// into the one queued before it, so each queued entry is one outage; a service
// that never answers keeps the newest outages and drops the oldest.
constexpr int kQueueSize = 4;

}  // namespace

struct DesktopNotifier {
  QDBusConnection bus{QString()};   // not connected until NotifierOpen connects it
  QString own_name;                 // the name of our own connection; empty for the session bus
  int timeout_ms = kDefaultTimeoutMs;
  QString app_name, icon, desktop_entry;

  QDBusPendingCallWatcher* in_flight = nullptr;
  bool in_flight_replaces = false;  // the call in flight replaces last_id
  uint32_t last_id = 0;
  Notice queue[kQueueSize];
  int queued = 0;
  int sent = 0, failed = 0;
};

namespace {

void Send(DesktopNotifier* n, const Notice& notice);

// The reply to the call in flight: keeps the id, then sends what waited.
void Finished(DesktopNotifier* n, QDBusPendingCallWatcher* w) {
  QDBusPendingReply<uint32_t> reply = *w;
  if (reply.isValid()) {
    n->last_id = reply.value();
  } else {
    n->failed++;
    // A new notification that was not shown leaves nothing to replace; a failed
    // replacement leaves the old one on screen.
    if (!n->in_flight_replaces) n->last_id = 0;
  }
  n->in_flight = nullptr;
  w->deleteLater();
  if (n->queued > 0) {
    Notice next = n->queue[0];
    std::memmove(n->queue, n->queue + 1, sizeof n->queue[0] * size_t(n->queued - 1));
    n->queued--;
    Send(n, next);
  }
}

// One Notify call, asynchronous.
void Send(DesktopNotifier* n, const Notice& notice) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  QVariantMap hints;
  hints.insert("urgency", QVariant::fromValue(uchar(1)));   // normal
  if (!n->desktop_entry.isEmpty()) hints.insert("desktop-entry", n->desktop_entry);
  const uint32_t replaces = notice.replace ? n->last_id : 0;
  m << n->app_name << replaces << n->icon << QString::fromUtf8(notice.summary)
    << QString::fromUtf8(notice.body) << QStringList() << hints << int32_t(-1);
  n->in_flight_replaces = notice.replace && replaces != 0;
  n->sent++;
  n->in_flight = new QDBusPendingCallWatcher(n->bus.asyncCall(m, n->timeout_ms));
  QObject::connect(n->in_flight, &QDBusPendingCallWatcher::finished, n->in_flight,
                   [n](QDBusPendingCallWatcher* w) { Finished(n, w); });
}

// Keeps `notice` until the call in flight has its reply.
void Enqueue(DesktopNotifier* n, const Notice& notice) {
  if (notice.replace && n->queued > 0) {   // takes the queued one's place, keeps its kind
    Notice& last = n->queue[n->queued - 1];
    std::memcpy(last.summary, notice.summary, sizeof last.summary);
    std::memcpy(last.body, notice.body, sizeof last.body);
    return;
  }
  if (n->queued == kQueueSize) {
    std::memmove(n->queue, n->queue + 1, sizeof n->queue[0] * size_t(kQueueSize - 1));
    n->queued--;
  }
  n->queue[n->queued++] = notice;
}

QString TextOr(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

}  // namespace

DesktopNotifier* NotifierOpen(const NotifierOptions& options) {
  auto* n = new DesktopNotifier;
  if (options.call_timeout_ms > 0) n->timeout_ms = options.call_timeout_ms;
  n->app_name = TextOr(options.app_name);
  n->icon = TextOr(options.icon);
  n->desktop_entry = TextOr(options.desktop_entry);
  if (options.bus_address) {
    n->own_name = QString("kestrow-notify-%1").arg(quintptr(n), 0, 16);
    n->bus = QDBusConnection::connectToBus(QString::fromUtf8(options.bus_address), n->own_name);
  } else {
    n->bus = QDBusConnection::sessionBus();
  }
  return n;
}

void NotifierShow(DesktopNotifier* n, const Notice& notice) {
  if (!n || !notice.show || !n->bus.isConnected()) return;
  if (n->in_flight)
    Enqueue(n, notice);
  else
    Send(n, notice);
}

NotifierState NotifierQuery(const DesktopNotifier* n) {
  NotifierState s{};
  if (!n) return s;
  s.connected = n->bus.isConnected();
  s.in_flight = n->in_flight ? 1 : 0;
  s.queued = n->queued;
  s.last_id = n->last_id;
  s.sent = n->sent;
  s.failed = n->failed;
  return s;
}

void NotifierClose(DesktopNotifier* n) {
  if (!n) return;
  delete n->in_flight;   // its reply, should it come, goes nowhere
  n->in_flight = nullptr;
  if (!n->own_name.isEmpty()) {
    n->bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(n->own_name);
  }
  delete n;
}
