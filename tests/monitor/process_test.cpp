// The process figures: the /proc parsers on odd texts, and the figures read for
// this very process checked against what the kernel says by other means.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "monitor/process.h"

namespace {

// The fields 3..21 of a stat line before utime; zeros.
const std::string kHead = "S 1 1 1 0 -1 4194304 100 0 0 0 ";

// One row of the table: a stat line and what parsing it must give. Rejected rows leave the numbers
// at 0, since the test returns before comparing them.
struct StatCase {
  std::string text;
  bool ok;
  uint64_t utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
};
// GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its stat line
// instead of a dump of the struct's bytes.
void PrintTo(const StatCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ProcStat : public ::testing::TestWithParam<StatCase> {};

TEST_P(ProcStat, FieldsCountedAfterTheName) {
  ProcStatFields f;
  // A marker that no row expects as utime, so the check after a rejected line can tell an
  // untouched record from a partly filled one.
  f.utime_ticks = 99;
  ASSERT_EQ(ParseProcStat(GetParam().text, &f), GetParam().ok);
  if (!GetParam().ok) {
    EXPECT_EQ(f.utime_ticks, 99u) << "a failed parse leaves the record alone";
    return;
  }
  EXPECT_EQ(f.utime_ticks, GetParam().utime);
  EXPECT_EQ(f.stime_ticks, GetParam().stime);
  EXPECT_EQ(f.start_ticks, GetParam().start);
  EXPECT_EQ(f.vsize_bytes, GetParam().vsize);
  EXPECT_EQ(f.rss_pages, GetParam().rss);
}

// After kHead come utime and stime, six fields to skip, then start, vsize and rss. In the first
// row "7 3" are the CPU ticks, "0 0 20 0 5 0" is passed over, and 12345, 1048576 and 256 follow.
// Fields after rss are optional, as the third row ends right there without a newline.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcStat,
    ::testing::Values(
        StatCase{"42 (kestrow-monitor) " + kHead + "7 3 0 0 20 0 5 0 12345 1048576 256 18446744073709551615 1 1\n", true,
                 7, 3, 12345, 1048576, 256},
        // A name with spaces and parentheses of its own.
        StatCase{"42 (a) b (c d) " + kHead + "70 30 0 0 20 0 5 0 9 4096 2 0\n", true, 70, 30, 9, 4096, 2},
        StatCase{"42 () " + kHead + "1 2 0 0 20 0 5 0 3 4 5", true, 1, 2, 3, 4, 5},
        StatCase{"42 (x) " + kHead + "1 2 0 0 20 0 5 0 3 4\n", false},          // rss missing
        StatCase{"42 (x) " + kHead + "1 -2 0 0 20 0 5 0 3 4 5\n", false},       // a negative stime
        StatCase{"42 (x) " + kHead + "1 2x 0 0 20 0 5 0 3 4 5\n", false},       // not a number
        StatCase{"42 x " + kHead + "1 2 0 0 20 0 5 0 3 4 5\n", false},          // no name in parentheses
        StatCase{"", false}));

TEST(ProcFiles, BootTimeAndOpenFilesLimit) {
  uint64_t boot = 7;
  EXPECT_TRUE(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1766700000\nprocesses 9\n", &boot));
  EXPECT_EQ(boot, 1766700000u);
  EXPECT_TRUE(ParseBootTime("btime 5", &boot));
  EXPECT_EQ(boot, 5u);
  // The key must start its line and be followed by exactly one number: "btime 5 6" has one too
  // many, and "xbtime 5" only contains the key.
  for (const char* bad : {"", "cpu 1\n", "btime\n", "btime x\n", "btime 5 6\n", "xbtime 5\n"}) {
    // Set again for each text, so that a value written by one failed parse cannot hide behind the
    // next.
    boot = 7;
    EXPECT_FALSE(ParseBootTime(bad, &boot)) << bad;
    EXPECT_EQ(boot, 7u) << bad;
  }

  const std::string limits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max processes             63471                63471                processes \n"
      "Max open files            1024                 524288               files     \n";
  int64_t soft = 0;
  EXPECT_TRUE(ParseMaxOpenFiles(limits, &soft));
  // The soft limit is the first number after the label; 524288 is the hard one.
  EXPECT_EQ(soft, 1024);
  EXPECT_TRUE(ParseMaxOpenFiles("Max open files            unlimited            unlimited            files\n", &soft));
  // No limit is reported as -1, which cannot be mistaken for a real count.
  EXPECT_EQ(soft, -1);
  for (const char* bad : {"", "Max processes 5 5 processes\n", "Max open files            many   5  files\n",
                          "XMax open files 5 5 files\n"}) {
    soft = 3;
    EXPECT_FALSE(ParseMaxOpenFiles(bad, &soft)) << bad;
    EXPECT_EQ(soft, 3) << bad;
  }
}

// This process's figures agree with getrlimit, getrusage, the clock and a file opened.
TEST(ProcFiles, ThisProcessAsTheKernelSeesIt) {
  ProcessStats before, after;
  std::string problem;
  ASSERT_TRUE(ReadProcessStats(&before, &problem)) << problem;

  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(before.max_fds, lim.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int64_t>(lim.rlim_cur));

  rusage use{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &use), 0);
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  // /proc counts whole clock ticks, and the two are read a moment apart.
  EXPECT_LE(before.cpu_seconds, cpu + 0.05);
  // The margin below is wider because getrusage runs after the figures were read, so its total may
  // already include more CPU time.
  EXPECT_GE(before.cpu_seconds, cpu - 0.1);
  EXPECT_GT(before.resident_bytes, 0u);
  EXPECT_LE(before.resident_bytes, static_cast<uint64_t>(use.ru_maxrss) * 1024 + 65536)
      << "resident now is at most the most resident so far (kB), give or take a page or so";
  EXPECT_GE(before.virtual_bytes, before.resident_bytes);

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // tv_sec drops the fraction: at 100.9 it is 100, and a start at 100.5 would look later than now
  // without the extra second.
  EXPECT_LE(before.start_time_s, static_cast<double>(now.tv_sec) + 1.0);
  EXPECT_GT(before.start_time_s, static_cast<double>(now.tv_sec) - 3600.0) << "this test started within the hour";

  // Which file is opened does not matter; the descriptor has to stay open across the second
  // reading to be counted.
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(ReadProcessStats(&after, &problem)) << problem;
  close(fd);
  // Descriptors the reading itself may open count alike both times, so the difference is exactly
  // the one held here, provided nothing else in the process opens or closes one in between.
  EXPECT_EQ(after.open_fds, before.open_fds + 1);
  EXPECT_EQ(after.start_time_s, before.start_time_s);
}

}  // namespace
