// The HTML reports of both tools, opened in headless Chromium as a user
// would open them from disk: the page loads with no console error, every
// plot draws the series it should, a zoom changes the visible range, and a
// screenshot of each kind of report is not blank.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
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

// A carrier of 200 periods with one spike of 0.5 V above a crest: the
// page draws each series as the band between its least and largest value
// per column, both edges as lines, so that the spike is drawn at its full
// height (where the middle of the band was drawn before, at about 0.25 V).
TEST_F(Report, ASpikeOnACarrierIsDrawnAtItsHeight) {
  const auto netlist = write("spike.cir", R"(a carrier with one spike
V1 a 0 SIN(0 1 20k)
V2 b a PULSE(0 0.5 5.0125m 1u 1u 1u 1)
R1 b 0 1k
.tran 1u 10m
.print tran v(b)
.end
)");
  const auto page = folder_.path / "spike.html", csv = folder_.path / "spike.csv";
  const auto r = run_tool(netsim + " run --quiet " + netlist.string() + " -o " + csv.string() + " --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  double low = 1e300, high = -1e300;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const double v = std::stod(line.substr(line.find(',') + 1));
    low = std::min(low, v);
    high = std::max(high, v);
  }
  ASSERT_GT(high, 1.4) << "the spike is the largest value";
  const auto status = drawn(page);
  EXPECT_TRUE(status["errors"].empty()) << status.dump();
  const auto& chart = status["plots"][0]["charts"][0];
  EXPECT_EQ(chart["labels"][0], "v(b) (envelope)");
  // Drawn in V, from single-precision points.
  const auto extremes = chart["extremes"][0].get<std::vector<double>>();
  EXPECT_NEAR(extremes[1], high, 1e-6 * high);
  EXPECT_NEAR(extremes[0], low, 1e-6 * std::abs(low));
}

// Many events: every mark is drawn over the traces (the last thing each
// chart draws), each kind in its own colour and named in the legend, and
// the names at one instant are joined into one label inside the frame.
TEST_F(Report, MarksLieOverTheTracesAndTheirNamesInsideTheFrame) {
  const auto page = folder_.path / "switch.html";
  ASSERT_EQ(run_tool(netsim + " run --quiet " + examples + "/switch/switch.cir --report " + page.string()).status, 0);
  const auto status = drawn(page);
  EXPECT_TRUE(status["errors"].empty()) << status.dump();
  const auto& chart = status["plots"][0]["charts"][0];
  EXPECT_EQ(chart["order"], (nlohmann::json{"series", "series", "series", "series", "marks"})) << chart.dump();
  EXPECT_NE(text_of(page).find(R"x("mark_kinds":["n2: open → closed (10)","n2: closed → open (10)","n1: open → closed"])x"),
            std::string::npos);
  // 21 marks are too many to name; the moving mass's three at two instants
  // are named in two labels, each inside the top panel.
  EXPECT_TRUE(chart["mark_labels"].empty());
  const auto mass = folder_.path / "moving_mass.html";
  ASSERT_EQ(run_tool(sfun + " run --quiet " + examples + "/moving_mass/model.toml -o " + (folder_.path / "mm.csv").string() +
                     " --report " + mass.string()).status, 0);
  const auto labels = drawn(mass)["plots"][0]["charts"][0]["mark_labels"];
  ASSERT_EQ(labels.size(), 2u) << labels.dump();
  EXPECT_EQ(labels[1]["text"], "trim1.value changed, mode.value changed");
  for (const auto& l : labels) {
    EXPECT_GE(l["top"].get<double>(), l["frame"][0].get<double>()) << l.dump();
    EXPECT_LE(l["bottom"].get<double>(), l["frame"][1].get<double>()) << l.dump();
  }
}

// Ticks read as numbers of the axis's unit: a Bode plot's frequency in
// engineering form at its decades (1 k, 10 k, 100 k Hz), never as 0.001 MHz.
TEST_F(Report, LogAxisTicksInEngineeringForm) {
  const auto netlist = write("ac.cir", "rc\nV1 in 0 AC 1\nR1 in out 1k\nC1 out 0 1n\n.ac dec 20 1k 10Meg\n.end\n");
  const auto page = folder_.path / "ac.html";
  ASSERT_EQ(run_tool(netsim + " run --quiet " + netlist.string() + " --report " + page.string()).status, 0);
  const auto status = drawn(page);
  const auto& charts = status["plots"][0]["charts"];
  const auto ticks = charts[charts.size() - 1]["ticks"].get<std::vector<std::string>>();
  for (const char* tick : {"1 k", "10 k", "100 k", "1 M"})
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), tick), ticks.end()) << tick << " in " << charts.dump();
  EXPECT_NE(text_of(page).find(R"x("x_label":"f (Hz)")x"), std::string::npos);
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

// Names are text wherever the page shows them: a block whose name is
// markup runs nothing, a name holding "</script>" or "<!--" leaves the
// page's data whole, and each axis and legend shows the name as written.
TEST_F(Report, NamesAreShownAsText) {
  const std::string image = "<img/src='x'onerror=document['title']='PWNED'>", closing = "a&b\"</script>'c";
  const auto toml = [](const std::string& name) {  // a TOML basic string
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
  };
  const std::string quoted_image = toml(image), quoted_closing = toml(closing);
  const auto model = write("names.toml", "connections = []\n[model]\ntitle = \"names\"\nstop_time = 1e-3\nbase_step = 1e-4\n"
                                         "[blocks." + quoted_image + "]\ntype = \"sine\"\namplitude = 1\nfrequency = 1000\n"
                                         "[blocks." + quoted_closing + "]\ntype = \"sine\"\namplitude = 1000\nfrequency = 500\n"
                                         "[log]\nsignals = [" + toml(image + ".out") + ", " + toml(closing + ".out") + "]\n");
  const auto page = folder_.path / "names.html";
  const auto r = run_tool(sfun + " run --quiet " + model.string() + " --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dom = browse(page, "--dump-dom");
  EXPECT_NE(dom.find("<title>names</title>"), std::string::npos) << "the image's script ran";
  const auto status = drawn(page);
  EXPECT_TRUE(status["errors"].empty()) << status.dump();
  ASSERT_EQ(status["plots"].size(), 1u) << status.dump();
  const auto& charts = status["plots"][0]["charts"];
  ASSERT_EQ(charts.size(), 2u) << status.dump();
  // The larger signal's panel first; each alone, its name the axis label.
  EXPECT_EQ(charts[0]["labels"][0], closing + ".out");
  EXPECT_EQ(charts[0]["y_label"], closing + ".out");
  EXPECT_EQ(charts[1]["labels"][0], image + ".out");
  EXPECT_EQ(charts[1]["y_label"], image + ".out");

  const std::string node = "a&b</script><!--c";
  // The title is no name: its stray Latin-1 byte shows as a replacement.
  const auto netlist = write("names.cir", "names \xb5\nV1 " + node + " 0 SIN(0 1 1k)\nR1 " + node + " 0 1k\n.tran 10u 2m\n.end\n");
  const auto circuit_page = folder_.path / "names_circuit.html";
  const auto n = run_tool(netsim + " run --quiet " + netlist.string() + " --report " + circuit_page.string());
  ASSERT_EQ(n.status, 0) << n.err;
  const auto circuit = drawn(circuit_page);
  EXPECT_TRUE(circuit["errors"].empty()) << circuit.dump();
  ASSERT_EQ(circuit["plots"].size(), 1u) << circuit.dump();
  EXPECT_EQ(circuit["plots"][0]["charts"][0]["labels"][0], "v(" + node + ")");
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
  const auto runs = folder_.path / "runs.csv";
  const auto r = run_tool(sfun + " run --quiet " + model.string() + " --mc 40 --jobs 2 --table " + runs.string() +
                          " --limit peak=1.9:2.1 --report " + page.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto html = text_of(page);
  EXPECT_NE(html.find("<h2>Monte Carlo runs</h2>"), std::string::npos);
  // The statistics of both columns, then the 40 runs.
  EXPECT_NE(html.find("<h2>Statistics</h2>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<tr><td>"), 42u);
  EXPECT_EQ(html.find("<img"), std::string::npos) << "the histogram is drawn by the page";
  // The yield inside the limits, counted from the run table.
  std::ifstream in(runs);
  std::string line;
  std::getline(in, line);
  int inside = 0;
  while (std::getline(in, line)) {
    const double peak = std::stod(line.substr(line.rfind(',', line.size() - 2) + 1));
    inside += peak >= 1.9 && peak <= 2.1;
  }
  const auto status = drawn(page);
  EXPECT_TRUE(status["errors"].empty()) << status.dump();
  EXPECT_TRUE(status["plots"].empty());
  ASSERT_EQ(status["charts"].size(), 1u) << status.dump();
  const auto& chart = status["charts"][0];
  EXPECT_EQ(chart["heading"], "histogram of peak");
  EXPECT_EQ(chart["limits"], 2);
  char yield[64];
  std::snprintf(yield, sizeof yield, "yield %.1f %% in [1.9, 2.1]", 100.0 * inside / 40);
  EXPECT_EQ(chart["note"], yield);
  for (const auto& tick : chart["y_ticks"]) EXPECT_EQ(tick.get<std::string>().find('.'), std::string::npos) << chart.dump();
  EXPECT_GE(chart["y_ticks"].size(), 2u) << chart.dump();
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
  EXPECT_EQ(count_of(html, "<tr><td>"), 3u + 20u) << "the statistics of r, c1 and vend, then the runs";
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
    // The statistics table comes first; the run table's rows follow its heading.
    const auto html = text_of(page);
    const auto runs_table = html.find("<h2>Monte Carlo runs</h2>");
    ASSERT_NE(runs_table, std::string::npos);
    EXPECT_EQ(count_of(html.substr(runs_table), "<tr><td>"), 2000u);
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
