// The keyring client against a real Secret Service (gnome-keyring-daemon on a
// private bus), against a bus without one, without a bus, and against a keyring
// daemon that is stopped and so never answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "entries.h"
#include "secret_session.h"
#include "ui/keyring/keyring.h"

namespace {

constexpr int kAnswerMs = 20000;   // bound on one keyring answer; a fault fails instead of hanging

// One callback's outcome.
struct Outcome {
  // These defaults are what a test sees when no callback came: called stays false, and result
  // already reads as a failure, so a missing answer cannot pass for a done one.
  bool called = false;
  KeyringResult result = kKeyringFailed;
  std::string secret;
};

// The callback given to each keyring call here. ctx is the Outcome the caller passed, so that
// object has to stay alive until the answer is in or the client is closed.
void Keep(void* ctx, KeyringResult r, const char* secret, size_t len) {
  auto* o = static_cast<Outcome*>(ctx);
  o->called = true;
  o->result = r;
  // The secret is copied by its length and not up to a NUL. A null pointer becomes an empty string
  // with length 0, since assign must not be handed null.
  o->secret.assign(secret ? secret : "", secret ? len : 0);
}

// One operation of a script: verb and its arguments.
struct Op {
  const char* verb;   // "store", "read", "delete", "move"
  const char* address;
  const char* to;     // move only
  const char* password;
};

// Runs `op` on `k` and waits for it; "verb=result", and ":secret" for a read that found one.
std::string RunOp(Keyring* k, const Op& op) {
  Outcome o;
  std::string verb = op.verb;
  // Strlen needs a real string, so a null password becomes an empty one. Read and delete ignore
  // it.
  const char* pw = op.password ? op.password : "";
  if (verb == "store") KeyringStore(k, op.address, pw, strlen(pw), Keep, &o);
  else if (verb == "read") KeyringRead(k, op.address, Keep, &o);
  else if (verb == "delete") KeyringDelete(k, op.address, Keep, &o);
  else if (verb == "move") KeyringMove(k, op.address, op.to, pw, strlen(pw), Keep, &o);
  else return verb + "=unknown verb";
  // No event has been processed yet at this point, so a callback already made came from inside the
  // call itself. The transcript reports that as an error: answers must come later, from the event
  // loop.
  if (o.called) return verb + "=called inside the call";
  // An idle client alone is not enough. If nothing is pending but the callback was never made,
  // that too counts as no answer.
  if (!KeyringWaitIdle(k, kAnswerMs) || !o.called) return verb + "=no answer";
  std::string out = verb + "=" + KeyringResultName(o.result);
  // A found but empty password gives "read=done:" with nothing after the colon, which stays
  // distinct from "read=not found".
  if (verb == "read" && o.result == kKeyringDone) out += ":" + o.secret;
  return out;
}

// Runs a script in a child of its own; the results joined by spaces.
ChildResult RunScript(const std::vector<Op>& ops) {
  // The child inherits this process's environment, so the session must have been started before
  // this call for the client to reach the right bus.
  return RunInChild([&] {
    Keyring* k = KeyringOpen();
    std::string out;
    // RunOp waits for each answer before the next operation begins, so operations never overlap
    // and the results stand in script order, as in "store=done read=done:s3cret".
    for (const Op& op : ops) out += (out.empty() ? "" : " ") + RunOp(k, op);
    KeyringClose(k);
    return out;
  });
}

// What `secret-tool` finds for the service Kestrow, every attribute shown.
std::string SearchAll() {
  std::string out;
  // The exit status is not looked at. Run gathers standard output and standard error into one
  // text, so a line is found whichever of the two it was printed on.
  SecretSession::Run({"secret-tool", "search", "--all", "server", "Kestrow"}, "", &out);
  return out;
}

class KeyringTest : public ::testing::Test {
 protected:
  void StartSession(SecretSession::Mode mode) { ASSERT_TRUE(session_.Start(mode)); }
  // GoogleTest calls this even after a failed assertion in the test body, so the daemons end with
  // each test. The session's destructor calls Stop again, which then finds no process and no
  // directory left.
  void TearDown() override { session_.Stop(); }
  SecretSession session_;
};

struct ScriptCase {
  const char* name;
  std::vector<Op> ops;
  const char* transcript;
};

// Each case gets a new session and so begins with an empty keyring. Move writes the password it is
// given and does not copy the old one: "p" moved with "q" reads back as "q". Deleting an absent
// entry still answers done. The wide password is 19 bytes long but 16 characters, as three of its
// letters take two bytes each in UTF-8. After the refused store of bad bytes, the read still gives
// the earlier "ok".
const ScriptCase kScripts[] = {
    {"StoreThenRead",
     {{"store", "127.0.0.1:2323", nullptr, "s3cret"}, {"read", "127.0.0.1:2323", nullptr, nullptr}},
     "store=done read=done:s3cret"},
    {"StoreReplaces",
     {{"store", "10.0.0.138", nullptr, "old"}, {"store", "10.0.0.138", nullptr, "new one"},
      {"read", "10.0.0.138", nullptr, nullptr}},
     "store=done store=done read=done:new one"},
    {"KeysAreTheAddressAsEntered",   // no normalising: a port makes another entry
     {{"store", "router.lan", nullptr, "a"}, {"store", "router.lan:23", nullptr, "b"},
      {"read", "router.lan", nullptr, nullptr}, {"read", "router.lan:23", nullptr, nullptr}},
     "store=done store=done read=done:a read=done:b"},
    {"MoveTakesTheEntryAlong",
     {{"store", "127.0.0.1:2323", nullptr, "s3cret"}, {"move", "127.0.0.1:2323", "127.0.0.1:2424", "s3cret"},
      {"read", "127.0.0.1:2323", nullptr, nullptr}, {"read", "127.0.0.1:2424", nullptr, nullptr}},
     "store=done move=done read=not found read=done:s3cret"},
    {"MoveToTheSameAddressKeepsIt",
     {{"store", "127.0.0.1", nullptr, "p"}, {"move", "127.0.0.1", "127.0.0.1", "q"},
      {"read", "127.0.0.1", nullptr, nullptr}},
     "store=done move=done read=done:q"},
    {"MoveWithoutAnOldEntryStores",
     {{"move", "", "127.0.0.1", "p"}, {"read", "127.0.0.1", nullptr, nullptr}},
     "move=done read=done:p"},
    {"DeleteRemoves",
     {{"store", "127.0.0.1", nullptr, "p"}, {"delete", "127.0.0.1", nullptr, nullptr},
      {"read", "127.0.0.1", nullptr, nullptr}, {"delete", "127.0.0.1", nullptr, nullptr}},
     "store=done delete=done read=not found delete=done"},
    {"ReadOfNothingIsNotFound", {{"read", "127.0.0.1", nullptr, nullptr}}, "read=not found"},
    {"EmptyAndWidePasswordsRoundTrip",
     {{"store", "a", nullptr, ""}, {"read", "a", nullptr, nullptr},
      {"store", "b", nullptr, "p\xc3\xa4\xc3\x9f w\xc3\xb6rd 19 byte"}, {"read", "b", nullptr, nullptr}},
     "store=done read=done: store=done read=done:p\xc3\xa4\xc3\x9f w\xc3\xb6rd 19 byte"},
    {"TextThatIsNotUtf8IsRefusedUntouched",
     {{"store", "127.0.0.1", nullptr, "ok"}, {"store", "127.0.0.1", nullptr, "bad\xff\xfe"},
      {"store", "\xc0\xaf", nullptr, "x"}, {"read", "127.0.0.1", nullptr, nullptr},
      {"read", "\xc0\xaf", nullptr, nullptr}},
     "store=done store=failed store=failed read=done:ok read=not found"},
};

// KeyringTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class KeyringScript : public KeyringTest, public ::testing::WithParamInterface<ScriptCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScriptCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

TEST_P(KeyringScript, GivesItsTranscript) {
  StartSession(SecretSession::kKeyring);
  ChildResult r = RunScript(GetParam().ops);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, GetParam().transcript);
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, KeyringScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyringTest, EntryIsWhatTheHeaderDocuments) {
  StartSession(SecretSession::kKeyring);
  const char* password = "p\xc3\xa4ss w0rd";
  ChildResult r = RunScript({{"store", "10.0.0.138:2323", nullptr, password}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.text, "store=done");

  // The child has closed its client and ended by now, so what is found here comes from the keyring
  // daemon and not from anything the client remembered.
  std::string all = SearchAll();
  for (const std::string& line :
       {std::string("label = Kestrow"), std::string("secret = ") + password,
        std::string("schema = org.qt.keychain"), std::string("attribute.user = 10.0.0.138:2323"),
        std::string("attribute.server = Kestrow"), std::string("attribute.type = plaintext")})
    EXPECT_NE(all.find(line + "\n"), std::string::npos) << line << "\n in:\n" << all;
  // A reader without Qt finds it by the attributes alone.
  EXPECT_EQ(Lookup("10.0.0.138:2323"), password);
  // The port is part of the key: the entry was stored with ":2323", so the bare host finds
  // nothing.
  EXPECT_EQ(Lookup("10.0.0.138"), "<none>");
}

class KeyringAbsent : public KeyringTest, public ::testing::WithParamInterface<SecretSession::Mode> {};

TEST_P(KeyringAbsent, EveryOperationSaysNoKeyringAndStartsNothing) {
  StartSession(GetParam());
  ChildResult r = RunScript({{"store", "127.0.0.1", nullptr, "p"},
                             {"read", "127.0.0.1", nullptr, nullptr},
                             {"move", "127.0.0.1", "127.0.0.2", "p"},
                             {"delete", "127.0.0.1", nullptr, nullptr}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "store=no keyring read=no keyring move=no keyring delete=no keyring");
  // With a bus, the bus itself answers that the name has no owner. Without one, dbus-send fails
  // and the non-zero exit status gives the same false.
  EXPECT_FALSE(SecretSession::SecretServiceOwned());
}

INSTANTIATE_TEST_SUITE_P(Sessions, KeyringAbsent,
                         ::testing::Values(SecretSession::kBusOnly, SecretSession::kNoBus),
                         [](const auto& info) {
                           // Everything but kBusOnly is named NoBus here, so a further mode in the
                           // list needs a name of its own to keep the names unique.
                           return std::string(info.param == SecretSession::kBusOnly ? "BusWithoutKeyring"
                                                                                    : "NoBus");
                         });

// The daemon is stopped only after it owns its name on the bus, so calls are delivered to it and
// wait there, unlike the cases with no keyring at all. The child does the waiting and the waking,
// and reports every observation in one line.
TEST_F(KeyringTest, KeyringThatNeverAnswersKeepsTheLoopRunning) {
  StartSession(SecretSession::kKeyring);
  ASSERT_TRUE(session_.Freeze());
  pid_t daemon = session_.keyring_pid();
  ChildResult r = RunInChild([daemon] {
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    // Thirty ticks at 10 ms take about 300 ms. They can only add up if the event loop keeps
    // turning while the store is unanswered.
    tick.start(10);
    Keyring* k = KeyringOpen();
    Outcome stored;
    KeyringStore(k, "127.0.0.1", "p", 1, Keep, &stored);
    // The loop keeps running while the keyring says nothing.
    QElapsedTimer t;
    t.start();
    while (ticks < 30 && t.elapsed() < kAnswerMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::string out = "ticks>=30:" + std::to_string(ticks >= 30) + " pending:" + std::to_string(KeyringPending(k)) +
                      " called:" + std::to_string(stored.called);
    // Bounded waits return while it is still silent.
    out += " wait:" + std::to_string(KeyringWaitIdle(k, 100));
    // A client closed with a read under way never hears of it; another client
    // asked after it still gets its answer once the keyring wakes.
    Keyring* closed = KeyringOpen();
    // This outlives the client it is used with, so a callback made after the close would be
    // recorded and show up as dropped-called:1.
    Outcome dropped;
    KeyringRead(closed, "127.0.0.1", Keep, &dropped);
    // Closing comes before SIGCONT, so the read is certain to be unanswered when its client goes
    // away.
    KeyringClose(closed);
    kill(daemon, SIGCONT);
    // The store from before the wake-up is still queued on this client. Reading "p" back shows it
    // was carried out first, and waiting for idle lets its callback arrive too, so the next line
    // can report stored:done.
    out += " " + RunOp(k, {"read", "127.0.0.1", nullptr, nullptr});
    out += " stored:" + std::string(stored.called ? KeyringResultName(stored.result) : "no");
    out += " dropped-called:" + std::to_string(dropped.called);
    KeyringClose(k);
    return out;
  });
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "ticks>=30:1 pending:1 called:0 wait:0 read=done:p stored:done dropped-called:0");
}
