// The keyring client over QtKeychain: a Secret Service probe on the session bus,
// then one QtKeychain job per operation, all on the calling thread's event loop.
//
// Job lifetime: QtKeychain's libsecret backend calls back into a job's private
// data when the keyring answers, so a started job is never deleted by us; it
// deletes itself once finished (autoDelete). A job made but not yet started is
// a child of the client's context object, so closing the client frees it.
#include "ui/keyring/keyring.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <cstring>
#include <functional>

struct Keyring {
  QObject*    context = nullptr;   // parent of watchers and unstarted jobs; its death drops callbacks
  QString     service;
  int         pending = 0;
  QEventLoop* idle_loop = nullptr; // KeyringWaitIdle's loop while it runs
};

namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// What one step of an operation hands on: its result and, for a read, the secret.
using Then = std::function<void(KeyringResult, const QByteArray*)>;

// Overwrites a QString's characters (it must not share its buffer).
void WipeString(QString* s) {
  if (!s->isEmpty()) explicit_bzero(s->data(), static_cast<size_t>(s->size()) * sizeof(QChar));
  s->clear();
}

// Decodes UTF-8 into `out`; false (and `out` empty) when the bytes are not valid UTF-8.
bool DecodeUtf8(const char* p, size_t n, QString* out) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  *out = dec.decode(QByteArrayView(p, static_cast<qsizetype>(n)));
  if (!dec.hasError()) return true;
  WipeString(out);
  return false;
}

// The keyring's answer in our terms.
KeyringResult FromJob(QKeychain::Error e) {
  switch (e) {
    case QKeychain::NoError: return kKeyringDone;
    case QKeychain::EntryNotFound: return kKeyringNotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return kKeyringDenied;
    case QKeychain::NoBackendAvailable: return kKeyringNoService;
    default: return kKeyringFailed;
  }
}

// Ends an operation: runs its callback, then wakes KeyringWaitIdle when it was the last.
void Finish(Keyring* k, KeyringCallback done, void* ctx, KeyringResult r, const QByteArray* secret) {
  --k->pending;
  if (done) {
    if (secret) done(ctx, r, secret->constData(), static_cast<size_t>(secret->size()));
    else done(ctx, r, nullptr, 0);
  }
  if (k->pending == 0 && k->idle_loop) k->idle_loop->quit();
}

// Runs `then(r)` from the event loop, unless the client is closed first.
void Later(Keyring* k, Then then, KeyringResult r) {
  QTimer::singleShot(0, k->context, [then = std::move(then), r] { then(r, nullptr); });
}

// One asynchronous call to the bus itself; `then(reply)` runs when it answers.
void AskBus(Keyring* k, QDBusConnection bus, const char* method, const QVariantList& args,
            std::function<void(const QDBusMessage&)> then) {
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
  m.setArguments(args);
  auto* w = new QDBusPendingCallWatcher(bus.asyncCall(m), k->context);
  QObject::connect(w, &QDBusPendingCallWatcher::finished, k->context,
                   [then = std::move(then)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     then(w->reply());
                   });
}

// Asks the session bus whether a Secret Service runs or can be started;
// `then(present)` runs later.
void ProbeService(Keyring* k, std::function<void(bool)> then) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QTimer::singleShot(0, k->context, [then = std::move(then)] { then(false); });
    return;
  }
  AskBus(k, bus, "NameHasOwner", {kSecretService}, [k, bus, then](const QDBusMessage& has) {
    if (has.type() == QDBusMessage::ReplyMessage && !has.arguments().isEmpty() &&
        has.arguments().first().toBool()) {
      then(true);
      return;
    }
    AskBus(k, bus, "ListActivatableNames", {}, [then](const QDBusMessage& names) {
      bool found = names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
                   names.arguments().first().toStringList().contains(kSecretService);
      then(found);
    });
  });
}

using Attributes = QMap<QString, QString>;

// A read that found nothing: the entry may be there in a locked collection
// whose unlocking was declined (the keyring then answers as if there were no
// entry). Asks the Secret Service, which lists locked items without a prompt;
// `then` gets kKeyringDenied for such an entry, else kKeyringNotFound.
void CheckLocked(Keyring* k, const QString& key, Then then) {
  QDBusMessage m = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                                  QStringLiteral("org.freedesktop.Secret.Service"),
                                                  QStringLiteral("SearchItems"));
  Attributes attributes{{QStringLiteral("user"), key},
                        {QStringLiteral("server"), k->service},
                        {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
  m << QVariant::fromValue(attributes);
  auto* w = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m), k->context);
  QObject::connect(w, &QDBusPendingCallWatcher::finished, k->context, [then](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusMessage reply = w->reply();
    bool locked = false;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
      locked = !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
    then(locked ? kKeyringDenied : kKeyringNotFound, nullptr);
  });
}

// Starts `job` once the probe has found a Secret Service, and hands its
// result to `then`; without one the job is dropped unstarted.
void RunWhenServed(Keyring* k, QKeychain::Job* job, Then then) {
  job->setParent(k->context);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  ProbeService(k, [k, job, then = std::move(then)](bool present) {
    if (!present) {
      delete job;   // never started: nothing of QtKeychain's refers to it
      then(kKeyringNoService, nullptr);
      return;
    }
    job->setParent(nullptr);   // from now on only QtKeychain ends it
    QObject::connect(job, &QKeychain::Job::finished, k->context, [k, then](QKeychain::Job* j) {
      KeyringResult r = FromJob(j->error());
      auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j);
      if (read && r == kKeyringNotFound) {
        CheckLocked(k, j->key(), then);
        return;
      }
      if (!read || r != kKeyringDone) {
        then(r, nullptr);
        return;
      }
      // binaryData() shares the job's own buffer: wiping it wipes the job's copy too.
      QByteArray secret = read->binaryData();
      then(r, &secret);
      if (!secret.isEmpty())
        explicit_bzero(const_cast<char*>(secret.constData()), static_cast<size_t>(secret.size()));
    });
    job->start();
  });
}

// The store step shared by KeyringStore and KeyringMove.
void RunStore(Keyring* k, const char* address, const char* password, size_t len, Then then) {
  QString key, text;
  if (!address || !DecodeUtf8(address, strlen(address), &key) || !password ||
      !DecodeUtf8(password, len, &text)) {
    Later(k, std::move(then), kKeyringFailed);
    return;
  }
  auto* job = new QKeychain::WritePasswordJob(k->service);
  job->setKey(key);
  job->setTextData(text);   // the job keeps its own UTF-8 copy
  WipeString(&text);
  RunWhenServed(k, job, std::move(then));
}

// The delete step shared by KeyringDelete and KeyringMove.
void RunDelete(Keyring* k, const char* address, Then then) {
  QString key;
  if (!address || !DecodeUtf8(address, strlen(address), &key)) {
    Later(k, std::move(then), kKeyringNotFound);
    return;
  }
  auto* job = new QKeychain::DeletePasswordJob(k->service);
  job->setKey(key);
  RunWhenServed(k, job, std::move(then));
}

// A Then that ends the operation with the step's result.
Then Ending(Keyring* k, KeyringCallback done, void* ctx) {
  return [k, done, ctx](KeyringResult r, const QByteArray* secret) { Finish(k, done, ctx, r, secret); };
}

}  // namespace

const char* KeyringResultName(KeyringResult r) {
  switch (r) {
    case kKeyringDone: return "done";
    case kKeyringNotFound: return "not found";
    case kKeyringNoService: return "no keyring";
    case kKeyringDenied: return "denied";
    case kKeyringFailed: return "failed";
  }
  return "?";
}

Keyring* KeyringOpen(const char* service) {
  auto* k = new Keyring;
  k->context = new QObject;
  k->service = QString::fromUtf8(service ? service : "Kestrow");
  qDBusRegisterMetaType<Attributes>();   // the a{ss} of SearchItems
  return k;
}

void KeyringClose(Keyring* k) {
  if (!k) return;
  if (k->idle_loop) k->idle_loop->quit();
  delete k->context;   // disconnects every callback, frees watchers and unstarted jobs
  delete k;
}

int KeyringPending(const Keyring* k) { return k ? k->pending : 0; }

bool KeyringWaitIdle(Keyring* k, int timeout_ms) {
  if (!k) return true;
  if (k->pending == 0 || timeout_ms <= 0) return k->pending == 0;
  QEventLoop loop;
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  QEventLoop* outer = k->idle_loop;
  k->idle_loop = &loop;
  loop.exec();
  k->idle_loop = outer;
  return k->pending == 0;
}

void KeyringStore(Keyring* k, const char* address, const char* password, size_t len,
                  KeyringCallback done, void* ctx) {
  ++k->pending;
  RunStore(k, address, password, len, Ending(k, done, ctx));
}

void KeyringRead(Keyring* k, const char* address, KeyringCallback done, void* ctx) {
  ++k->pending;
  QString key;
  if (!address || !DecodeUtf8(address, strlen(address), &key)) {
    Later(k, Ending(k, done, ctx), kKeyringNotFound);
    return;
  }
  auto* job = new QKeychain::ReadPasswordJob(k->service);
  job->setKey(key);
  RunWhenServed(k, job, Ending(k, done, ctx));
}

void KeyringDelete(Keyring* k, const char* address, KeyringCallback done, void* ctx) {
  ++k->pending;
  RunDelete(k, address, Ending(k, done, ctx));
}

void KeyringMove(Keyring* k, const char* from, const char* to, const char* password, size_t len,
                 KeyringCallback done, void* ctx) {
  ++k->pending;
  bool other = from && *from && to && strcmp(from, to) != 0;
  QByteArray old_key = other ? QByteArray(from) : QByteArray();
  RunStore(k, to, password, len, [k, done, ctx, old_key](KeyringResult r, const QByteArray*) {
    if (r != kKeyringDone || old_key.isEmpty()) {
      Finish(k, done, ctx, r, nullptr);
      return;
    }
    RunDelete(k, old_key.constData(), [k, done, ctx](KeyringResult, const QByteArray*) {
      Finish(k, done, ctx, kKeyringDone, nullptr);
    });
  });
}
