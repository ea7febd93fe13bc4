// kestrow-monitor --check-definition: a definition checked on its own and
// against a capture the monitor made of a bundled console, read back as the
// running monitor read it; and the refusals.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

const std::string kRouters = std::string(KESTROW_SOURCE_DIR) + "/routers";

class CheckDefinition : public MonitorRun {
 protected:
  // Runs the check with `args` in the test's folder; its exit code.
  int Check(const std::vector<std::string>& args) {
    check_ = std::make_unique<MonitorProcess>();
    EXPECT_TRUE(check_->Start(dir_.path(), args));
    return check_->WaitExit(kHang);
  }
  std::unique_ptr<MonitorProcess> check_;
};

// A capture of the key = value console, made by the running monitor, is read
// by the check with the console's definition: the same values and figures the
// monitor's metrics showed, and neither secret in the file.
TEST_F(CheckDefinition, ReadsACaptureAsTheMonitorReadTheRouter) {
  const std::string data = dir_ / "data";
  std::filesystem::create_directories(data + "/kestrow/routers");
  std::filesystem::copy_file(kRouters + "/cli-keyvalue.toml", data + "/kestrow/routers/cli-keyvalue.toml");
  const std::string address = StartSim({"--style", "kv", "--user", "admin", "--steady", "--tx", "12", "--rx", "34",
                                        "--uptime", "3723", "--ip", "203.0.113.9"});
  WriteConfig(Router("home", address, "router_type = \"cli-keyvalue\"\nuser = \"admin\"\ncapture = \"cap.txt\"\n"));
  ASSERT_TRUE(mon_.Start(dir_.path(), Scaled({"--config", "m.toml", "--listen", "127.0.0.1:0"}),
                         {"XDG_DATA_HOME=" + data}));
  ASSERT_GT(mon_.WaitListening(), 0) << mon_.Stderr();
  std::string m = WaitMetric(Series("kestrow_router_link_up", "home"), [](double v) { return v == 1; });
  const double first = MetricValue(m, Series("kestrow_router_link_uptime_seconds", "home"));
  // A second answer read after the first.
  m = WaitMetric(Series("kestrow_router_link_uptime_seconds", "home"), [&](double v) { return v > first; });
  EXPECT_EQ(MetricValue(m, Series("kestrow_router_receive_bytes_per_second", "home")), 34000);
  EXPECT_NE(m.find("kestrow_router_snr_margin_db{router=\"home\",direction=\"down\"} 6.5"), std::string::npos) << m;
  mon_.Signal(SIGTERM);
  ASSERT_EQ(mon_.WaitExit(kHang), 0) << mon_.Stderr();

  const std::string capture = ReadFileText(dir_ / "cap.txt");
  EXPECT_EQ(capture.find("secret"), std::string::npos);
  EXPECT_EQ(capture.find("admin"), std::string::npos);
  EXPECT_NE(capture.find("\\U"), std::string::npos) << capture.substr(0, 400);

  ASSERT_EQ(Check({"--check-definition", kRouters + "/cli-keyvalue.toml", "--replay", "cap.txt"}), 0)
      << check_->Stderr();
  const std::string out = check_->Stdout();
  for (const char* line : {"status           Up", "tx_rate          96 kb/s", "rx_rate          272 kb/s",
                           "wan_ip           203.0.113.9", "snr_margin_down  6.5 dB", "attenuation_up   18.0 dB",
                           "sync_down        272 kb/s"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
}

struct Refusal {
  const char* name;
  const char* definition;   // the definition file's text; null: the bundled key = value one
  const char* capture;      // the capture's text; null: none given
  int code;
  const char* says;         // in stdout for code 1, in stderr for code 2
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class CheckRefusals : public CheckDefinition, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CheckRefusals, SaysWhyWithItsExitCode) {
  const Refusal& c = GetParam();
  std::string def = kRouters + "/cli-keyvalue.toml";
  if (c.definition) {
    def = dir_ / "bad.toml";
    ASSERT_TRUE(WriteFileMode(def, c.definition, 0644));
  }
  std::vector<std::string> args = {"--check-definition", def};
  if (c.capture) {
    ASSERT_TRUE(WriteFileMode(dir_ / "cap.txt", c.capture, 0600));
    args.insert(args.end(), {"--replay", "cap.txt"});
  }
  EXPECT_EQ(Check(args), c.code);
  const std::string said = c.code == 2 ? check_->Stderr() : check_->Stdout();
  EXPECT_NE(said.find(c.says), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckRefusals,
    ::testing::Values(
        Refusal{"GoodDefinitionAlone", nullptr, nullptr, 0, "cli-keyvalue.toml: a good definition: command mode"},
        Refusal{"BrokenDefinition", "[status]\nmode = \"screen\"\ntitle = \"x\"\ncolour = 2\n", nullptr, 2,
                "bad.toml:4: unknown key \"colour\" in [status]"},
        Refusal{"NotACapture", nullptr, "hello\n", 2, "cap.txt:1:"},
        // A menu console's capture read as a command line one: no status is read.
        Refusal{"AnotherConsolesCapture", nullptr, "kestrow-capture 1\nsession\n0 < Password: \nend\n", 1,
                "0 status updates read from 1 sessions"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
