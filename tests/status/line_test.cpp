// The line's up and down as the router's status text says it.
#include <gtest/gtest.h>

#include "status/line.h"

namespace {

// Runs each status text through both LinkUp and LinkDown, so a row with two false values pins a
// text that says neither. The rows expect case and surrounding white space to be ignored but the
// whole word to match: " Up\t" is up, while "Upp" and "Downstream" are neither.
struct LineCase {
  const char* status;
  bool up, down;
};

// A null status is one of the rows, and streaming a null char pointer is undefined, so it prints
// as (null).
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << (c.status ? c.status : "(null)") << '"'; }

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, SaysUpOrDownOrNeither) {
  EXPECT_EQ(LinkUp(GetParam().status), GetParam().up);
  EXPECT_EQ(LinkDown(GetParam().status), GetParam().down);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineTable,
    ::testing::Values(LineCase{"Up", true, false}, LineCase{"UP", true, false}, LineCase{"up", true, false},
                      LineCase{" Up\t", true, false}, LineCase{"\r\nUp  ", true, false},
                      LineCase{"Down", false, true}, LineCase{"DOWN", false, true}, LineCase{" down ", false, true},
                      LineCase{"Training", false, false}, LineCase{"", false, false}, LineCase{"   ", false, false},
                      LineCase{nullptr, false, false}, LineCase{"Upp", false, false}, LineCase{"U p", false, false},
                      LineCase{"Up!", false, false}, LineCase{"Downstream", false, false},
                      LineCase{"U", false, false}, LineCase{"Up Down", false, false}));

}  // namespace
