// The HTML reports of both tools, opened in headless Chromium as a user
// would open them from disk: the page loads with no console error, every
// plot draws the series it should, a zoom changes the visible range, and a
// screenshot of each kind of report is not blank.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;
const std::string examples = EXAMPLES_DIR;
const char* const chromium = "/usr/bin/chromium";

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(chromium)) GTEST_SKIP() << "no " << chromium << ": install chromium to test the reports in a browser";
  }

  // Chromium on the page, in a profile of its own; `what` is --dump-dom or
  // --screenshot=FILE. Its standard error is kept for the console lines.
  std::string browse(const fs::path& page, const std::string& what, const std::string& fragment = "") {
    const auto profile = folder_.path / ("profile" + std::to_string(runs_++));
    const std::string command =
        std::string(chromium) +
        " --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update"
        " --disable-sync --user-data-dir=" + profile.string() + (geteuid() == 0 ? " --no-sandbox" : "") +
        " --enable-logging=stderr --v=0 --virtual-time-budget=10000 --window-size=1280,1400 " + what + " 'file://" +
        fs::absolute(page).string() + fragment + "'";
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 0) << r.err;
    console_ += r.err;
    return r.out;
  }

  // What the page's own script says it drew, after zooming each plot once.
  nlohmann::json drawn(const fs::path& page) {
    const auto dom = browse(page, "--dump-dom", "#zoom-test");
    const std::string start = "<pre id=\"report-status\" hidden=\"\">";
    const auto from = dom.find(start), to = dom.find("</pre>", from);
    if (from == std::string::npos || to == std::string::npos) {
      ADD_FAILURE() << "the page wrote no status: " << dom.substr(0, 2000);
      return {};
    }
    std::string json = dom.substr(from + start.size(), to - from - start.size());
    for (const auto& [escaped, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
      for (auto at = json.find(escaped); at != std::string::npos; at = json.find(escaped, at)) json.replace(at, std::string(escaped).size(), plain);
    return nlohmann::json::parse(json);
  }

  // The page loaded cleanly and each plot drew the series it should and
  // zoomed: `expected` gives each plot's charts' labels.
  void check_plots(const fs::path& page, const std::vector<std::vector<std::vector<std::string>>>& expected) {
    const auto status = drawn(page);
    EXPECT_TRUE(status["errors"].empty()) << status["errors"].dump();
    EXPECT_EQ(console_.find(":CONSOLE"), std::string::npos) << console_;
    ASSERT_EQ(status["plots"].size(), expected.size()) << status.dump();
    for (std::size_t p = 0; p < expected.size(); ++p) {
      const auto& plot = status["plots"][p];
      SCOPED_TRACE(plot["heading"].get<std::string>());
      ASSERT_EQ(plot["charts"].size(), expected[p].size()) << plot.dump();
      for (std::size_t c = 0; c < expected[p].size(); ++c) {
        EXPECT_EQ(plot["charts"][c]["labels"].get<std::vector<std::string>>(), expected[p][c]);
        for (const auto& points : plot["charts"][c]["points"]) EXPECT_GT(points.get<int>(), 10) << plot.dump();
      }
      const auto before = plot["range_before"].get<std::vector<double>>(),
                 after = plot["range_after"].get<std::vector<double>>();
      EXPECT_GT(after[0], before[0]);
      EXPECT_LT(after[1] - after[0], 0.5 * (before[1] - before[0]));
    }
  }

  // A screenshot of the page, against one of an empty page of the same size.
  void check_screenshot(const fs::path& page) {
    const auto blank_page = folder_.path / "blank.html", shot = folder_.path / "shot.png",
               blank = folder_.path / "blank.png";
    std::ofstream(blank_page) << "<!DOCTYPE html><html><body></body></html>\n";
    browse(blank_page, "--screenshot=" + blank.string());
    browse(page, "--screenshot=" + shot.string());
    const auto picture = text_of(shot);
    ASSERT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(picture.size(), 5 * text_of(blank).size()) << "the screenshot of " << page << " looks blank";
    const auto keep = std::getenv("CAPFRONT_KEEP_SCREENSHOTS");  // for a person to look at
    if (keep) fs::copy_file(shot, fs::path(keep) / (page.stem().string() + ".png"), fs::copy_options::overwrite_existing);
  }

  fs::path write(const std::string& name, const std::string& text) {
    const auto file = folder_.path / name;
    std::ofstream(file) << text;
    return file;
  }

  scratch_folder folder_;
  std::string console_;
  int runs_ = 0;
};

TEST_F(Report, NetsimTransientAndBode) {
  const auto netlist = write("low_pass.cir", R"(RC low-pass at 1 kHz, a square wave through it
* a comment the page must show as text: <script>alert("x")</script> & </pre>
V1 in 0 PULSE(0 1 0 1u 1u 0.5m 1m) AC 1
R1 in out 1k
C1 out 0 159.15n
.tran 1u 5m
.ac dec 20 10 100k
.print tran v(in) v(out) i(v1)
.meas tran vmax MAX v(out)
.end
)");
  const auto page = folder_.path / "low_pass.html";
  const auto r = run_tool(netsim + " run --quiet " + netlist.string() + " -o " + (folder_.path / "out.csv").string() +
                          " --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto html = text_of(page);
  EXPECT_NE(html.find("RC low-pass at 1 kHz, a square wave through it"), std::string::npos);
  EXPECT_NE(html.find("vmax = "), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;/pre&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"out.tran.csv\">"), std::string::npos) << "the full table, linked";
  for (const char* fetched : {"src=\"http", "href=\"http", "<link"})
    EXPECT_EQ(html.find(fetched), std::string::npos) << "nothing from a network: " << fetched;
  // The transient's voltages and its current in panels of their own; the
  // AC as magnitude in dB above phase in degrees.
  check_plots(page, {{{"v(in)", "v(out)"}, {"i(v1)"}},
                     {{"v(in) (magnitude)", "v(out) (magnitude)", "i(v1) (magnitude)"},
                      {"v(in) (phase)", "v(out) (phase)", "i(v1) (phase)"}}});
  check_screenshot(page);
}

TEST_F(Report, NetsimCarrierZoomsToItsWaveform) {
  const auto page = folder_.path / "transformer.html";
  const auto r = run_tool(netsim + " run --quiet " + examples + "/transformer/transformer.cir -o " +
                          (folder_.path / "t.csv").string() + " --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  check_plots(page, {{{"v(p1) (envelope)", "v(p2) (envelope)", "v(p3) (envelope)"},
                      {"n1.i11 (envelope)", "n1.i21 (envelope)", "n1.i3 (envelope)"}}});
  // 50 001 rows of six signals: the page carries them whole for the zoom,
  // and zoomed to 10 of the 100 periods the carriers are waveforms again.
  EXPECT_NE(text_of(page).find("\"full\":{\"x\":"), std::string::npos);
  const auto zoomed = drawn(page)["plots"][0];
  EXPECT_EQ(zoomed["labels_after"][0].get<std::vector<std::string>>(), (std::vector<std::string>{"v(p1)", "v(p2)", "v(p3)"}));
  EXPECT_EQ(zoomed["range_after"].get<std::vector<double>>(), (std::vector<double>{0.5, 0.6}));
}

TEST_F(Report, SfunRunWithItsDiagram) {
  const auto diagram = write("diagram.svg",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\"><rect width=\"40\" "
                             "height=\"20\" fill=\"#36c\"/></svg>\n");
  const auto page = folder_.path / "moving_mass.html";
  const auto r = run_tool(sfun + " run --quiet " + examples + "/moving_mass/model.toml -o " +
                          (folder_.path / "mm.csv").string() + " --report " + page.string() + " --diagram " +
                          diagram.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto html = text_of(page);
  EXPECT_NE(html.find("src=\"data:image/svg+xml;base64,"), std::string::npos);
  EXPECT_NE(html.find("[blocks.front_end]"), std::string::npos) << "the model's text";
  check_plots(page, {{{"displacement.out"},
                      {"c1.out", "c2.out"},
                      {"trim1.out", "mode.out"},
                      {"front_end.front_end_output (magnitude)", "filter.filter_output (magnitude)", "demodulated.out"}}});
}

TEST_F(Report, SfunMonteCarloHasItsTableAndHistograms) {
  const auto model = write("spread.toml", R"(connections = ["a.out -> g.in"]
[model]
title = "gain spread"
stop_time = 1e-3
base_step = 1e-4
[blocks.a]
type = "sine"
amplitude = 1
frequency = 1000
[blocks.g]
type = "gain"
gain = 2
[log]
signals = ["g.out"]
[measure]
peak = "MAX g.out"
[tolerance]
"g.gain" = "tol=10%"
)");
  const auto page = folder_.path / "spread.html";
  const auto r = run_tool(sfun + " run --quiet " + model.string() + " --mc 40 --jobs 2 --table " +
                          (folder_.path / "runs.csv").string() + " --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto html = text_of(page);
  EXPECT_NE(html.find("<h2>Monte Carlo runs</h2>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<tr><td>"), 40u);
  EXPECT_NE(html.find("histogram of peak"), std::string::npos);
  EXPECT_EQ(count_of(html, "<img alt=\"histogram of peak\" src=\"data:image/png;base64,"), 1u);
  const auto status = drawn(page);
  EXPECT_TRUE(status["errors"].empty()) << status.dump();
  EXPECT_TRUE(status["plots"].empty());
  check_screenshot(page);
}

TEST_F(Report, NetsimMonteCarloOverASweepIsTitledSo) {
  const auto netlist = write("rc_spread.cir", R"(RC charging, stepped and drawn
.param r=1k
V1 in 0 DC 1
R1 in out {r}
C1 out 0 1u
.tran 10u 2m
.meas tran vend FIND v(out) AT=1m
.step param r list 1k 2k
.tol c1 tol=5%
.end
)");
  const auto page = folder_.path / "rc_spread.html", mat = folder_.path / "runs.mat";
  const auto r = run_tool(netsim + " run --quiet " + netlist.string() + " --mc 10 --jobs 2 --mat " + mat.string() +
                          " --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(text_of(mat).find("written by capfront: Monte Carlo runs over a sweep"), std::string::npos);
  const auto html = text_of(page);
  EXPECT_NE(html.find("<h2>Monte Carlo runs over a sweep</h2>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<tr><td>"), 20u);
  const auto status = drawn(page);
  EXPECT_TRUE(status["errors"].empty()) << status.dump();
}

// The page's text, without a browser: the hint under a plot of more rows
// than the page holds whole is a sentence with its full stop, with and
// without a full table to link to.
TEST(ReportText, TheHintUnderAThinnedPlotEndsItsSentences) {
  const scratch_folder folder;
  const auto deck = folder.path / "rc.cir";
  std::ofstream(deck) << "rc\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n.tran 1u 0.2\n.end\n";  // 200001 rows of 4
  const auto page = folder.path / "p.html", csv = folder.path / "t.csv";
  ASSERT_EQ(run_tool(netsim + " run --quiet " + deck.string() + " --report " + page.string()).status, 0);
  EXPECT_NE(text_of(page).find("per screen column (write the full table with -o).</p>"), std::string::npos);
  ASSERT_EQ(run_tool(netsim + " run --quiet " + deck.string() + " -o " + csv.string() + " --report " + page.string()).status, 0);
  EXPECT_NE(text_of(page).find("per screen column. The full table: <a href=\"t.csv\">t.csv</a>.</p>"), std::string::npos);
}

// The report's run table holds 2000 runs: a study of exactly that many
// shows them all without a note, one more shows the first 2000 and says so.
TEST(ReportText, TheRunTableStopsAtItsCapAndSaysSo) {
  const scratch_folder folder;
  const auto deck = folder.path / "r.cir";
  std::ofstream(deck) << "r\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 tol=5%\n.op\n.meas op vout FIND v(out)\n.end\n";
  const auto page = folder.path / "r.html";
  for (const int runs : {2000, 2001}) {
    SCOPED_TRACE(runs);
    const auto r = run_tool(netsim + " run --quiet " + deck.string() + " --mc " + std::to_string(runs) + " --table " +
                            (folder.path / "t.csv").string() + " --report " + page.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto html = text_of(page);
    EXPECT_EQ(count_of(html, "<tr><td>"), 2000u);
    EXPECT_EQ(html.find("the first 2000 of 2001 runs") != std::string::npos, runs == 2001);
  }
}

}  // namespace

namespace {

// Each example's README names its picture and the command that draws it:
// the command draws it (outputs sent to a scratch folder).
TEST(ExamplePictures, EveryReadmeCommandDrawsItsPicture) {
  scratch_folder folder;
  struct example {
    const char* readme;     // under examples/
    const char* command;    // as the README gives it, from the top of the project
    const char* picture;
  };
  const example examples_drawn[] = {
      {"transformer", "netsim run examples/transformer/transformer.cir -o transformer.csv --plot transformer.png",
       "transformer.png"},
      {"switch", "netsim run examples/switch/switch.cir -o switch.csv --plot switch.png", "switch.png"},
      {"capacitive_bridge",
       "netsim run examples/capacitive_bridge/capacitive_bridge.cir -o bridge.csv --plot bridge.png --signals "
       "'v(out),v(sum)'",
       "bridge.png"},
      {"coupled_inductors", "netsim run examples/coupled_inductors/coupled_inductors.cir -o coupled.csv --plot coupled.png",
       "coupled.png"},
      {"transfer_curve", "build/release/bin/sfun run examples/transfer_curve/model.toml --x difference.out",
       "transfer_curve.png"},
  };
  for (const auto& e : examples_drawn) {
    SCOPED_TRACE(e.readme);
    const auto readme = text_of(examples + "/" + e.readme + "/README.md");
    EXPECT_NE(readme.find(std::string("    ") + e.command + "\n"), std::string::npos) << "the README's command";
    EXPECT_NE(readme.find(std::string("`") + e.picture + "`"), std::string::npos) << "the README names its picture";
    // The same command, its outputs in the scratch folder.
    std::string command = e.command;
    for (const auto& [tool, program] : {std::pair{"build/release/bin/sfun ", sfun + " "}, {"netsim ", netsim + " "}})
      if (command.rfind(tool, 0) == 0) command = program + command.substr(std::string(tool).size());
    command.replace(command.find("examples/"), 9, examples + "/");
    if (command.find(" -o ") == std::string::npos) command += std::string(" -o run.csv --plot ") + e.picture;
    const auto r = run_tool("cd " + folder.path.string() + " && " + command + " --quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(fs::file_size(folder.path / e.picture), 20000u);
  }
}

}  // namespace
