// The receive decoder against a table of byte scripts. Every case runs once
// with each chunk fed whole and once fed one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telnet/decoder.h"

namespace {

// Records what the decoder produces as strings: "L" + line bytes,
// "R" + option byte, "E1"/"E0". The echo debt is modelled as the connection
// keeps it.
struct Recorder final : TelSink {
    // One list for all kinds of event, so the order of lines, refusals and echo changes is checked
    // as well as their content.
    std::vector<std::string> events;
    // 0 means echo is off. While it is on the value is 1 plus the written lines whose mark has not
    // been taken yet, so one write after "E1" gives 2.
    int debt = 0;

    // Takes one mark only while the debt is above 1. Stopping at 1 keeps echo on: at 0, later
    // writes would no longer be counted.
    bool TakeEchoMark() override {
        if (debt <= 1) return false;
        --debt;
        return true;
    }
    // The string is built from the length, not up to a NUL, because a line may contain zero bytes,
    // as in ControlBytesPass. An echo mark counts towards n: the longest case hands over 89 bytes,
    // the mark and 88 of text.
    void Line(const unsigned char* line, int n) override {
        EXPECT_GE(n, 1);
        EXPECT_LE(n, TEL_LINE_MAX);
        events.push_back("L" + std::string(reinterpret_cast<const char*>(line), n));
    }
    void Refuse(unsigned char option) override { events.push_back("R" + std::string(1, char(option))); }
    // Both directions drop the marks still owed. WontEchoClearsDebt relies on this: its write
    // raises the debt to 2, "E0" sets it to 0, and "x" then comes without a mark.
    void Echo(bool on) override {
        debt = on ? 1 : 0;
        events.push_back(on ? "E1" : "E0");
    }
    // What TelWriteLine does to the debt for a line it sends.
    void Write() {
        // With echo off a write owes nothing. Counting from 0 would leave a false mark for a later
        // line.
        if (debt != 0) ++debt;
    }
};

enum Kind { BYTES, IDLE, END, FAIL, WRITE };
struct Step {
    Kind kind;
    // A chunk containing a NUL has to come from an s-suffixed literal, since a plain literal would
    // be cut at the first zero byte.
    std::string bytes;  // BYTES: the chunk
    int error = 0;      // FAIL: the error number
};
Step B(std::string s) { return {BYTES, std::move(s)}; }
const Step Idle{IDLE, ""};
const Step End{END, ""};
Step Fail(int e) { return {FAIL, "", e}; }
const Step Write{WRITE, ""};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

using namespace std::string_literals;
// Strings rather than characters, so that scripts can be joined with +. They and A88 must stand
// above kCases, which reads them while it is initialised in the order of this file.
const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", WILL = "\xfb", WONT = "\xfc", DO = "\xfd",
                  DONT = "\xfe";
const std::string A88(88, 'a');

// Steps of one case share a decoder and a debt. In EchoMarkAfterWillEcho the debt goes to 1, a
// write makes it 2, "hello" takes a mark and "next" finds 1 and gets none. Two more writes make 3,
// which marks "one" and "two" but not "three". Literals such as "\x05" "AYT" are split because a
// hex escape would otherwise swallow the A as another digit.
const Case kCases[] = {
    {"CrLf", {B("abc\r\n")}, {"Labc"}},
    {"CrNulSplitsLines", {B("abc\r\0def\r\n"s)}, {"Labc", "Ldef"}},
    {"CrOtherIsDropped", {B("abc\rXd\r\n")}, {"Labcd"}},
    {"CrCrDropsSecond", {B("a\r\rb\r\n")}, {"Lab"}},
    {"LfAloneEndsLine", {B("a\nb\n")}, {"La", "Lb"}},
    {"EmptyLinesNotQueued", {B("\r\n\r\n\n\r\0"s)}, {}},
    {"EscOpensLine", {B("\x1b[7;1Hfoo\x1b[8;1Hbar\r\n")}, {"L\x1b[7;1Hfoo", "L\x1b[8;1Hbar"}},
    {"HundredBytesSplitAt88", {B(std::string(100, 'x')), End}, {"L" + std::string(88, 'x'), "L" + std::string(12, 'x')}},
    {"ExactlyEightyEight", {B(A88 + "\r\n")}, {"L" + A88}},
    {"EscAt87", {B(std::string(87, 'a') + "\x1bq\r\n")}, {"L" + std::string(87, 'a'), "L\x1bq"}},
    {"ControlBytesPass", {B("\x04\x05\x06\x01\0x\r\n"s)}, {"L\x04\x05\x06\x01\0x"s}},
    {"HighBytesDropped", {B("a\x80\xfe b\r\n")}, {"La b"}},
    {"IacIacNoByte", {B("a" + IAC + IAC + "b\r\n")}, {"Lab"}},
    {"IacDataAndStraySeIgnored", {B("a" + IAC + SE + "b" + IAC + "\x10" + "c\r\n")}, {"Labc"}},
    {"DoRefused", {B(IAC + DO + "\x18")}, {"R\x18"}},
    {"DontRefused", {B(IAC + DONT + "\x01")}, {"R\x01"}},
    {"WillOtherNoAnswer", {B(IAC + WILL + "\x03" + IAC + WONT + "\x03")}, {}},
    {"WillWontEcho", {B(IAC + WILL + "\x01" + IAC + WONT + "\x01")}, {"E1", "E0"}},
    {"SbSkipped", {B("a" + IAC + SB + "\x18\x01" + IAC + SE + "b\r\n")}, {"Lab"}},
    {"SbIacOtherKeepsSkipping", {B(IAC + SB + "\x18" + IAC + "\x01" + "zz\r\n" + IAC + SE + "ok\r\n")}, {"Lok"}},
    {"AytNotice", {B("ab" + IAC + "\xf6" + "cd\r\n")}, {"Lab", "L\x05" "AYT", "Lcd"}},
    {"NamedCommands", {B(IAC + "\xec" + IAC + "\xf9" + IAC + "\xf3" + IAC + "\xf1")},
     {"L\x05" "EOF", "L\x05" "GA", "L\x05" "BREAK", "L\x05" "NOP"}},
    {"EraseCharacter", {B("abc" + IAC + "\xf7" + "\r\n" + IAC + "\xf7" + "x\r\n")}, {"Lab", "Lx"}},
    {"EraseLineAndDataMark", {B("abc" + IAC + "\xf8" + "d\r\nef" + IAC + "\xf2" + "g\r\n")}, {"Ld", "Lg"}},
    {"IdleDeliversPromptThenMarker", {B("Password: "), Idle}, {"LPassword: ", "L\x04"}},
    {"IdleWithNothingPending", {B("x\r\n"), Idle}, {"Lx", "L\x04"}},
    {"IdleAfterLoneCrGivesNothing", {B("abc\r\n\r"), Idle}, {"Labc"}},
    {"IdleAfterCrWithLinePending", {B("abc\r"), Idle}, {"Labc", "L\x04"}},
    {"IdleInsideSbGivesNothing", {B(IAC + SB + "\x18"), Idle, B(IAC + SE + "ok\r\n")}, {"Lok"}},
    {"EndDeliversPending", {B("tail"), End}, {"Ltail"}},
    {"EndWithNothingPending", {B("x\n"), End}, {"Lx"}},
    {"FailAddsErrorNotice", {B("tail"), Fail(104)}, {"Ltail", "L\x05" "E104"}},
    {"FailNegativeError", {Fail(-5)}, {"L\x05" "E-5"}},
    {"EchoMarkAfterWillEcho",
     {B(IAC + WILL + "\x01"), Write, B("hello\r\nnext\r\n"), Write, Write, B("one\r\ntwo\r\nthree\r\n")},
     {"E1", "L\x06hello", "Lnext", "L\x06one", "L\x06two", "Lthree"}},
    {"EchoMarkOnEmptyLine", {B(IAC + WILL + "\x01"), Write, B("\r\n\r\n")}, {"E1", "L\x06"}},
    // A command delivers the (empty) pending line first, and an empty line
    // takes a mark while the debt allows one.
    {"EchoMarksOnEmptyPendingAndNotice",
     {B(IAC + WILL + "\x01"), Write, Write, B(IAC + "\xf6" + "x\r\n")},
     {"E1", "L\x06", "L\x06\x05" "AYT", "Lx"}},
    {"EchoMarkOnLongestLine", {B(IAC + WILL + "\x01"), Write, B(A88)}, {"E1", "L\x06" + A88}},
    {"WontEchoClearsDebt", {B(IAC + WILL + "\x01"), Write, B(IAC + WONT + "\x01" + "x\r\n")}, {"E1", "E0", "Lx"}},
    {"WriteWithoutEchoNoMark", {Write, B("x\r\n")}, {"Lx"}},
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecoderTable : public testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(DecoderTable, GivesExpectedEvents) {
    const Case& c = std::get<0>(GetParam());
    const bool bytewise = std::get<1>(GetParam());
    TelDecoder dec;
    // Decoder and recorder are new for each parameter, so no pending text or debt leaks from one
    // case into the next.
    TelDecoderInit(&dec);
    Recorder rec;
    for (const Step& s : c.steps) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.bytes.data());
        switch (s.kind) {
        case BYTES:
            if (bytewise) {
                // A call per byte puts a boundary inside every CR LF, escape and IAC sequence, so
                // the decoder has to carry its state between calls to give the same events.
                for (size_t i = 0; i < s.bytes.size(); ++i) TelDecoderFeed(&dec, p + i, 1, &rec);
            } else {
                TelDecoderFeed(&dec, p, s.bytes.size(), &rec);
            }
            break;
        case IDLE: TelDecoderIdle(&dec, &rec); break;
        case END: TelDecoderEnd(&dec, &rec, false, 0); break;
        case FAIL: TelDecoderEnd(&dec, &rec, true, s.error); break;
        case WRITE: rec.Write(); break;
        }
    }
    // Compares the whole list, so a missing, extra or misplaced event fails the case, including
    // the cases that expect none.
    EXPECT_EQ(rec.events, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderTable, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a case apart, as test names must
                             // be unique. Case names may hold only letters, digits and
                             // underscores.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Bytewise" : "_Whole");
                         });

// The command table both ways: names by code (unknown codes give "?") and
// codes by name, letters in either case, the whole name only.
TEST(CommandNames, LookupBothWays) {
    EXPECT_STREQ(TelCommandName(246), "AYT");
    EXPECT_STREQ(TelCommandName(236), "EOF");
    // 250 is the SB byte 0xfa, which the decoder acts on, yet it has no name in this table.
    EXPECT_STREQ(TelCommandName(250), "?");
    EXPECT_STREQ(TelCommandName(0), "?");
    // -1 stands for no such command. "?" gives it too, so the placeholder for unknown codes does
    // not turn back into a code.
    const struct { const char* name; int code; } names[] = {
        {"ayt", 246}, {"AYT", 246}, {"Ga", 249}, {"break", 243}, {"eof", 236}, {"XYZ", -1},
        {"AY", -1},   {"AYTX", -1}, {"", -1},    {"?", -1},      {nullptr, -1},
    };
    for (const auto& n : names) EXPECT_EQ(TelCommandCode(n.name), n.code) << (n.name ? n.name : "(null)");
}

}  // namespace
