// Both tools attacked as a careless user, a script or a file someone sent
// would: every case checks the exit status, the message and that no file
// of the run was changed or written where it must not be.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;
const fs::path plugins = capfront::test_support::build_plugin_folders().front();

const std::string rc_netlist = "rc\nV1 in 0 1\nR1 in out 1k\nC1 out 0 1u\n.tran 10u 1m\n.end\n";

// A table source into a gain; `model` adds to [model], `blocks` more blocks.
std::string diagram(const std::string& model = "", const std::string& gain = "2", const std::string& blocks = "") {
  return "connections = [\"src.out -> g.in\"]\n[model]\nstop_time = 2e-3\nbase_step = 1e-4\n" + model +
         "\n[blocks.src]\ntype = \"table\"\nfile = \"t.csv\"\n[blocks.g]\ntype = \"gain\"\ngain = " + gain + "\n" +
         blocks + "[log]\nsignals = [\"g.out\"]\n";
}
const std::string table = "time,v\n0,1\n1e-3,2\n";
// The table source inside a subsystem 's' of the model.
const std::string subsystem = "connections = [\"src.out -> out\"]\n[subsystem]\noutputs = [\"out\"]\n"
                              "[blocks.src]\ntype = \"table\"\nfile = \"t.csv\"\n";
const std::string with_subsystem = "connections = [\"s.out -> g.in\"]\n[model]\nstop_time = 2e-3\nbase_step = 1e-4\n"
                                   "[blocks.s]\nmodel = \"sub.toml\"\n[blocks.g]\ntype = \"gain\"\ngain = 2\n"
                                   "[log]\nsignals = [\"g.out\"]\n";

struct reproducer {
  const char* what;
  std::map<std::string, std::string> files;  // written first, must be unchanged after (DIR stands for the folder)
  std::string command;                       // run in the folder; $S is sfun, $N netsim, $P the plug-in folder
  int status;
  std::string message;                       // a part of standard error
  std::vector<std::string> not_written;      // files the run must not create
  std::string never_shown = "";              // text standard error must not hold
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string contents(const fs::path& file) {
  std::ostringstream s;
  s << std::ifstream(file, std::ios::binary).rdbuf();
  return s.str();
}

TEST(HostileInput, IsRefusedWithoutHarmToAnyFile) {
  const std::string huge_expression = "{" + std::string(400000, '1') + "+}";
  const reproducer cases[] = {
      // An output over an input of its run, or over another output.
      {"netsim -o over the netlist", {{"rc.cir", rc_netlist}}, "$N run rc.cir -o rc.cir", 2,
       "-o 'rc.cir' is the netlist 'rc.cir'", {}},
      {"netsim --plot over an included file",
       {{"top.cir", "top\n.include parts.cir\n.tran 10u 1m\n.end\n"}, {"parts.cir", "V1 in 0 1\nR1 in 0 1k\n"}},
       "$N run top.cir --plot ./parts.cir", 2, "is the included file", {}},
      {"netsim --raw over a .lib file",
       {{"top.cir", "top\n.lib parts.lib typ\n.tran 10u 1m\n.end\n"}, {"parts.lib", ".lib typ\nV1 in 0 1\nR1 in 0 1k\n.endl\n"}},
       "$N run top.cir --raw parts.lib", 2, "--raw 'parts.lib' is the included file", {}},
      {"netsim -o whose .four table is the netlist",
       {{"deck.four.csv", "four\nV1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n.tran 10u 2m\n.four 1k v(a)\n.end\n"}},
       "$N run deck.four.csv -o deck.csv", 2, "the .four table of -o 'deck.four.csv' is the netlist", {"deck.csv"}},
      {"netsim -o and --raw on one file", {{"rc.cir", rc_netlist}}, "$N run rc.cir -o x.csv --raw ./x.csv", 2,
       "--raw './x.csv' is also -o 'x.csv'", {"x.csv"}},
      {"netsim -o through a symbolic link to the netlist", {{"rc.cir", rc_netlist}},
       "ln -s rc.cir alias.csv && $N run rc.cir -o alias.csv", 2, "is the netlist", {}},
      {"sfun -o over the model", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml -o m.toml", 2,
       "-o 'm.toml' is the model", {}},
      {"sfun -o over a table", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml -o t.csv", 2,
       "is the table of block 'src'", {}},
      {"sfun -o over a subsystem file", {{"m.toml", with_subsystem}, {"sub.toml", subsystem}, {"t.csv", table}},
       "$S run m.toml -o sub.toml", 2, "is the subsystem file of block 's'", {}},
      {"sfun --mat over a table inside a subsystem",
       {{"m.toml", with_subsystem}, {"sub.toml", subsystem}, {"t.csv", table}}, "$S run m.toml --mat t.csv", 2,
       "is the table of block 's.src'", {}},
      {"a model's csv naming the model", {{"m.toml", diagram("csv = \"m.toml\"")}, {"t.csv", table}},
       "$S run m.toml", 2, "the model's 'csv' './m.toml' is the model", {}},
      {"sfun --mat and --plot on one file", {{"m.toml", diagram()}, {"t.csv", table}},
       "$S run m.toml --mat o.dat --plot o.dat", 2, "two outputs of one run", {"o.dat"}},
      {"sfun trim --table over the plug-in", {},
       "cp $P/Arbolin.mexa64 $P/Arbolin.toml . && $S trim ./Arbolin.mexa64 --params '[]' --inputs '[]' --mc 2 "
       "--table Arbolin.mexa64",
       2, "--table 'Arbolin.mexa64' is the plug-in './Arbolin.mexa64'", {}},
      // The report is an output like the others, through links too.
      {"netsim --report over the netlist", {{"rc.cir", rc_netlist}}, "$N run rc.cir --report rc.cir", 2,
       "--report 'rc.cir' is the netlist 'rc.cir'", {}},
      {"netsim --report over -o", {{"rc.cir", rc_netlist}}, "$N run rc.cir -o x.csv --report x.csv", 2,
       "--report 'x.csv' is also -o 'x.csv'", {"x.csv"}},
      {"netsim --report over the run table", {{"rc.cir", rc_netlist}}, "$N run rc.cir --mc 2 --table t.csv --report t.csv",
       2, "--report 't.csv' is also --table 't.csv'", {"t.csv"}},
      {"netsim --report over a histogram", {{"rc.cir", rc_netlist}}, "$N run rc.cir --mc 2 --hist v=h.png --report h.png",
       2, "--report 'h.png' is also --hist 'h.png'", {"h.png"}},
      {"netsim --report over its own --diagram", {{"rc.cir", rc_netlist}, {"d.svg", "<svg/>"}},
       "$N run rc.cir --diagram d.svg --report d.svg", 2, "--report 'd.svg' is the picture of --diagram", {}},
      {"sfun --report through a link to the model", {{"m.toml", diagram()}, {"t.csv", table}},
       "ln -s m.toml m.lnk && $S run m.toml --report m.lnk", 2, "--report 'm.lnk' is the model 'm.toml'", {}},
      {"sfun --report over a table", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml --report t.csv", 2,
       "--report 't.csv' is the table of block 'src'", {}},
      {"sfun --report over a circuit block's netlist",
       {{"m.toml", "connections = [\"u.out -> net.u\"]\n[model]\nstop_time = 1e-3\n[blocks.u]\ntype = \"constant\"\n"
                   "value = 1\n[blocks.net]\nnetlist = \"d.cir\"\nsample_time = 1e-4\ninputs = { u = \"vin\" }\n"
                   "outputs = { o = \"v(out)\" }\n[log]\nsignals = [\"net.o\"]\n"},
        {"d.cir", "divider\nvin in 0 EXTERNAL\nr1 in out 1k\nr2 out 0 3k\n"}},
       "$S run m.toml --report d.cir", 2, "--report 'd.cir' is the netlist of block 'net'", {}},
      {"sfun --report over the run table", {{"m.toml", diagram()}, {"t.csv", table}},
       "$S run m.toml --mc 2 --table runs.csv --report ./runs.csv", 2, "--report './runs.csv' is also --table", {"runs.csv"}},
      // One run's outputs under a study write nothing: refused, saying where a study's go.
      {"netsim -o under --mc", {{"rc.cir", rc_netlist}}, "$N run rc.cir --mc 2 -o x.csv", 2,
       "-o writes the table of one run; a sweep or Monte Carlo writes its run table (--table, --mat", {"x.csv"}},
      {"netsim --plot and --raw under .step",
       {{"s.cir", "s\nV1 in 0 1\nR1 in out {rr}\nC1 out 0 1u\n.param rr=1k\n.step param rr 1k 2k 1k\n.tran 10u 1m\n.end\n"}},
       "$N run s.cir --raw x.raw --plot p.png", 2, "--raw and --plot write the table of one run", {"x.raw", "p.png"}},
      {"sfun --signals under --mc", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml --mc 2 --signals g.out", 2,
       "--signals writes the table of one run", {}},
      // A model names its outputs only in its own folder.
      {"a model's csv climbing out", {{"sub/m.toml", diagram("csv = \"../out.csv\"")}, {"sub/t.csv", table}},
       "$S run sub/m.toml", 2, "sub/m.toml:5:7: 'csv': '../out.csv' lies outside the model's folder", {"out.csv"}},
      {"a model's plot at an absolute path", {{"sub/m.toml", diagram("plot = \"DIR/abs.png\"")}, {"sub/t.csv", table}},
       "$S run sub/m.toml", 2, "give it on the command line (--plot)", {"abs.png"}},
      {"a model's mat through a symbolic link out", {{"sub/m.toml", diagram("mat = \"up/out.mat\"")}, {"sub/t.csv", table}},
       "ln -s .. sub/up && $S run sub/m.toml", 2, "'up/out.mat' lies outside the model's folder", {"out.mat"}},
      // What a message quotes of a file it could not read.
      {"an included password file", {{"top.cir", "top\n.include /etc/passwd\n.end\n"}}, "$N run top.cir", 2,
       "/etc/passwd:1:", {}, "root:x:0:0:root:/root:/bin/bash"},
      {"an included environment", {{"top.cir", "top\n.include /proc/self/environ\n.end\n"}},
       "FOO_SECRET=hidden $N run top.cir", 2, "a control character '\\x00'", {}, "FOO_SECRET"},
      {"a NUL inside a number, after a form feed", {{"nul.cir", "t\nR1 a\f 0 1\0k\n.end\n"s}}, "$N run nul.cir", 2,
       "nul.cir:2: a control character '\\x00' at column 10", {}},
      {"an escape sequence in a node name", {{"esc.cir", "t\nR1 a\x1b[31m 0 1k\n.end\n"}}, "$N run esc.cir", 2,
       "'\\x1b'", {}, "\x1b"},
      // Names are Unicode text (a Latin-1 file is refused at its line).
      {"a node name not UTF-8", {{"l1.cir", "t\nV1 in 0 1\nR1 in a\xb5 1k\nR2 a\xb5 0 1k\n.tran 1u 1m\n.end\n"}},
       "$N run l1.cir --report l1.html", 2, "l1.cir:3: 'a\\xb5' is not UTF-8 text", {"l1.html"}, "\xb5"},
      {"a block name not UTF-8", {{"m.toml", diagram("", "2", "[blocks.\"k\xe9\"]\ntype = \"constant\"\nvalue = 1\n")},
                                  {"t.csv", table}},
       "$S run m.toml --report m.html", 2, "m.toml:12:10: Encountered invalid utf-8", {"m.html"}},
      {"a 400 KB expression", {{"big.cir", "t\nR1 a 0 " + huge_expression + "\n.tran 1u 1m\n.end\n"}},
       "$N run big.cir", 2, "big.cir:2:", {}, std::string(100, '1')},
      {"an escape sequence in a block name", {{"m.toml", diagram("", "2", "[blocks.\"x\\u001b[2J\"]\ntype = \"constant\"\nvalue = 1\n")},
                                               {"t.csv", table}},
       "$S run m.toml", 2, "holds a control character", {}, "\x1b"},
      {"a 400 KB block type", {{"m.toml", diagram("", "2", "[blocks.x]\ntype = \"" + std::string(400000, 'q') + "\"\n")},
                               {"t.csv", table}},
       "$S run m.toml", 2, "unknown type '" + std::string(200, 'q') + "'...", {}, std::string(201, 'q')},
      {"a 400 KB plug-in name", {{"m.toml", diagram("", "2", "[blocks.x]\nplugin = \"" + std::string(400000, 'p') + "\"\n")},
                                 {"t.csv", table}},
       "$S run m.toml", 2, "no block plug-in '", {}, std::string(300, 'p')},
      // Numbers the host's own blocks take are finite.
      {"gain = nan", {{"m.toml", diagram("", "nan")}, {"t.csv", table}}, "$S run m.toml -o o.csv", 2,
       "m.toml:11:8: 'gain' must be a finite number, not nan", {"o.csv"}},
      {"a transfer function's coefficient inf",
       {{"m.toml", diagram("", "2", "[blocks.tf]\ntype = \"transfer_function\"\nnumerator = [1]\ndenominator = [1, inf]\n")},
        {"t.csv", table}},
       "$S run m.toml -o o.csv", 2, "an element of 'denominator' must be a finite number, not inf", {"o.csv"}},
      {"a parameter whose expression is infinite",
       {{"m.toml", replaced(diagram("", "{ expr = \"k\" }"), "[model]", "[parameters]\nk = \"1 / 0\"\n[model]")},
        {"t.csv", table}},
       "$S run m.toml -o o.csv", 2, "parameter 'k' is inf, not a finite number", {"o.csv"}},
      {"a timed change of a parameter to nan",
       {{"m.toml", replaced(diagram("", "{ expr = \"k\" }"), "[model]", "[parameters]\nk = 2\n[model]") +
                       "[[change]]\ntime = 1e-3\nset = \"k\"\nvalue = nan\n"},
        {"t.csv", table}},
       "$S run m.toml -o o.csv", 2, "the new value of 'k' must be a finite number, not nan", {"o.csv"}},
      {"a timed change to -inf",
       {{"m.toml", diagram() + "[[change]]\ntime = 1e-3\nset = \"g.gain\"\nvalue = -inf\n"}, {"t.csv", table}},
       "$S run m.toml -o o.csv", 2, "the new value of 'g.gain' must be a finite number, not -inf", {"o.csv"}},
      {"NaN in a table", {{"m.toml", diagram()}, {"t.csv", "time,v\n0,1\n1e-3,NaN\n"}}, "$S run m.toml -o o.csv", 2,
       "'t.csv':3: column 2: 'NaN' is not finite", {"o.csv"}},
      {"1e999 in a table", {{"m.toml", diagram()}, {"t.csv", "time,v\n0,1e999\n"}}, "$S run m.toml -o o.csv", 2,
       "'t.csv':2: column 2: '1e999' is out of the range of a double", {"o.csv"}},
      {"a trailing word after a table number", {{"m.toml", diagram()}, {"t.csv", "time,v\n0,1volt\n"}},
       "$S run m.toml -o o.csv", 2, "'1volt' is not a number", {"o.csv"}},
      // A table is a regular file within the limit.
      {"a directory as a table", {{"m.toml", diagram()}}, "mkdir t.csv && $S run m.toml -o o.csv", 2,
       "'t.csv' is a directory, not a table file", {"o.csv"}},
      {"a FIFO as a table", {{"m.toml", diagram()}}, "mkfifo t.csv && timeout 20 $S run m.toml -o o.csv", 2,
       "'t.csv' is not a regular file", {"o.csv"}},
      {"/dev/zero as a table", {{"m.toml", diagram()}}, "ln -s /dev/zero t.csv && timeout 20 $S run m.toml -o o.csv",
       2, "is not a regular file", {"o.csv"}},
      {"a table over the limit", {{"m.toml", diagram()}},
       "(echo time,v; yes 0,1 | head -c 1100000) > t.csv && CAPFRONT_TABLE_LIMIT_MB=1 $S run m.toml -o o.csv", 2,
       "'t.csv' is larger than the table limit of 1 MiB", {"o.csv"}},
      // Messages that said something else.
      {"a resistance whose conductance overflows", {{"r.cir", "t\nV1 a 0 1\nR1 a 0 1e-320\n.op\n.end\n"}},
       "$N run r.cir", 2, "r.cir:3: r1's resistance 9.99989e-321 is out of range", {}, "no DC path"},
      {"a .step that never ends", {{"s.cir", "t\nV1 a 0 1\nR1 a 0 {rr}\n.param rr=1\n.step param rr 1 0 1\n.op\n.end\n"}},
       "$N run s.cir", 2, "s.cir:5: .step: rr: the step 1 never gets from 1 to 0", {}, ".step: .step:"},
      // Numbers that would give an answer where there is none.
      {"a sigma count of 1e-300", {{"g.cir", "t\nI1 0 a 1m\nR1 a 0 1k\n.tol r1 gauss(5%, 1e-300)\n.op\n.end\n"}},
       "$N run g.cir --mc 2", 2, "g.cir:4: .tol: 'gauss(5%,1e-300)': the sigma count '1e-300' is not a number from 0.1 to 10", {}},
      {"a PHASOR above half the rate of the rows",
       {{"p.cir", "t\nV1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n.tran 1u 1m\n.meas tran p PHASOR v(a) FREQ=1e300\n.end\n"}},
       "$N run p.cir -o o.csv", 2, "p.cir:5: the PHASOR frequency 1e+300 Hz is above half the rate of the .tran rows (500000 Hz", {"o.csv"}},
      {"a .four whose harmonics pass half the rate of the rows",
       {{"f.cir", "t\nV1 a 0 SIN(0 1 1k)\nR1 a 0 1k\n.tran 1u 1m\n.four 60k v(a)\n.end\n"}},
       "$N run f.cir -o o.csv", 2, "f.cir:5: .four: harmonic 9 of 60000 Hz, 540000 Hz is above half the rate", {"o.csv"}},
      {"a model's PHASOR above half the rate of its signal's rows",
       {{"m.toml", diagram("", "2", "") + "[measure]\np = \"PHASOR g.out FREQ=6000\"\n"}, {"t.csv", table}},
       "$S run m.toml -o o.csv", 2, "m.toml:15:5: measurement 'p': the PHASOR frequency 6000 Hz is above half the rate of the rows of 'g.out' (5000 Hz", {"o.csv"}},
      // A streamed table is weighed against the free space of its file system.
      {"netsim -o of 10^15 rows", {{"big.cir", "t\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n.tran 1e-12 1e3\n.end\n"}},
       "$N run big.cir -o o.csv", 2, "-o 'o.csv' cannot fit its file system: 1e+15 rows of 4 values take at least 7.11 PiB",
       {"o.csv"}},
      {"netsim --raw of 10^15 rows", {{"big.cir", "t\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n.tran 1e-12 1e3\n.end\n"}},
       "$N run big.cir --raw o.raw", 2, "--raw 'o.raw' cannot fit its file system", {"o.raw"}},
      {"sfun -o of 10^18 rows", {{"m.toml", replaced(replaced(diagram(), "stop_time = 2e-3", "stop_time = 1e12"),
                                                     "base_step = 1e-4", "base_step = 1e-6")},
                                 {"t.csv", table}},
       "$S run m.toml -o o.csv", 2, "-o 'o.csv' cannot fit its file system: 1e+18 rows of 2 values", {"o.csv"}},
      // Messages about the file or the value given, not about something else.
      {"a subsystem model that is a device", {{"m.toml", with_subsystem}}, "ln -sf /dev/zero sub.toml && $S run m.toml", 2,
       "subsystem 's': sub.toml is not a regular file (a device, a FIFO or a socket)", {}, "there is no model file"},
      {"a model that is a directory", {}, "mkdir d.toml && $S run d.toml", 2, "d.toml: is a directory, not a model file", {}},
      {"a model that is a device", {}, "$S run /dev/zero", 2, "/dev/zero: is not a regular file", {}},
      {"netsim --max-memory past 2^64 bytes", {{"rc.cir", rc_netlist}}, "$N run rc.cir --max-memory 99999999999999999999",
       2, "--max-memory: '99999999999999999999' is more than 16 EiB, the most a size can be", {}, "at least one byte"},
      {"sfun --max-memory past 2^64 bytes", {{"m.toml", diagram()}, {"t.csv", table}},
       "$S run m.toml --max-memory 99999999999999999999", 2, "is more than 16 EiB", {}},
      {"netsim --jobs 1e3", {{"rc.cir", rc_netlist}}, "$N run rc.cir --mc 2 --jobs 1e3", 2,
       "'1e3' is not a number of threads: a whole number from 0 to 4096", {}, "not in range"},
      {"sfun --jobs 5000", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml --mc 2 --jobs 5000", 2,
       "'5000' is not a number of threads", {}},
      {"sfun --report to /dev/full", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml -o o.csv --report /dev/full",
       2, "cannot write /dev/full: No space left on device", {}, "write failed"},
      // Seeds are whole numbers from 0 to 2^64 - 1, jobs 0 or more.
      {"sfun --seed -1", {{"m.toml", diagram()}, {"t.csv", table}}, "$S run m.toml --mc 2 --seed -1", 2,
       "'-1' is not a seed", {}},
      {"sfun --seed 2^64", {{"m.toml", diagram()}, {"t.csv", table}},
       "$S run m.toml --mc 2 --seed 18446744073709551616", 2, "is not a seed", {}},
      {"netsim --seed 1e23", {{"rc.cir", rc_netlist}}, "$N run rc.cir --mc 2 --seed 1e23", 2, "'1e23' is not a seed", {}},
      {"netsim --jobs -7", {{"rc.cir", rc_netlist}}, "$N run rc.cir --mc 2 --jobs -7", 2, "--jobs", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const scratch_folder dir;
    std::map<fs::path, std::string> written;
    for (const auto& [name, text] : c.files) {
      const fs::path file = dir.path / name;
      fs::create_directories(file.parent_path());
      written[file] = replaced(text, "DIR", dir.path.string());
      std::ofstream(file, std::ios::binary) << written[file];
    }
    const std::string command =
        replaced(replaced(replaced(c.command, "$S", sfun), "$N", netsim), "$P", plugins.string());
    const auto r = run_tool("cd '" + dir.path.string() + "' && " + command + " --quiet");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 1000u) << "a message of " << r.err.size() << " bytes";
    if (!c.never_shown.empty()) {
      EXPECT_EQ(r.err.find(c.never_shown), std::string::npos) << r.err;
    }
    for (const auto& [file, text] : written) EXPECT_EQ(contents(file), text) << file << " was changed";
    for (const auto& name : c.not_written) EXPECT_FALSE(fs::exists(dir.path / name)) << name << " was written";
  }
}

// A library of the name a tool links, planted where a user runs the tool,
// is not loaded: no run path entry reads as the current folder.
TEST(HostileInput, NoLibraryFromTheCurrentFolder) {
  const scratch_folder dir;
  fs::copy_file(PLANTED_LIBRARY, dir.path / "libmatio.so.11");
  for (const auto& tool : {sfun, netsim}) {
    SCOPED_TRACE(tool);
    const auto r = run_tool("cd '" + dir.path.string() + "' && " + tool + " --version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 0."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "planted-library-ran"));
  }
}

// What is allowed next to the refusals: the largest seed, an output below
// the model's folder, and an expression whose value is not finite reported
// once with its count and times instead of passing on in silence.
TEST(HostileInput, TheEdgesThatStayOpen) {
  const scratch_folder dir;
  std::ofstream(dir.path / "t.csv") << table;
  std::ofstream(dir.path / "m.toml")
      << replaced(diagram("csv = \"out/o.csv\"", "2", "[blocks.e]\ntype = \"expression\"\nexpression = \"log(t - 1)\"\n"),
                  "connections = [\"src.out -> g.in\"]", "connections = [\"src.out -> g.in\", \"e.out -> h.in\"]") +
             "[blocks.h]\ntype = \"gain\"\ngain = 1\n";
  fs::create_directory(dir.path / "out");
  const std::string in = "cd '" + dir.path.string() + "' && ";
  const auto r = run_tool(in + sfun + " run m.toml --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path / "out/o.csv"));
  // log(t - 1) is NaN at each of the 21 continuous hits, t = 0 to 2e-3.
  EXPECT_NE(r.err.find("e: \"expression 'log(t - 1)' is NaN\" 21 times, t = 0 to 0.002"), std::string::npos) << r.err;

  std::ofstream(dir.path / "rc.cir") << rc_netlist;
  const auto seeded = run_tool(in + netsim + " run rc.cir --mc 1 --seed 18446744073709551615 --quiet");
  EXPECT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_EQ(seeded.out.rfind("run,failure\n0,\n", 0), 0u) << seeded.out;
}

}  // namespace
