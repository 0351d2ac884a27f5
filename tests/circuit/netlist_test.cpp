// Netlists read into their data, and the messages of bad ones. The data is
// written out in a compact form so that each case states all it expects.
#include "expression.h"
#include "netlist.h"
#include "output_names.h"

#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>

namespace {
using namespace capfront::circuit;

// Parses netlists held in strings and compares what comes out with expected text. Overloads of
// describe() turn elements, analyses and output requests into one line each, and the overload for
// a netlist joins those lines, so a table row can hold a netlist and its expected reading side by
// side. num() and join() give those lines one spelling of numbers and lists. Bad netlists are
// checked by their whole message, and a good one is cut and altered to see that nothing but a
// netlist_error comes out. The last test sets memory budgets around a known number of elements.
std::string num(double x) {
  // to_chars called without a format writes the shortest text that reads back as the same double.
  // That takes at most 24 characters, so 32 are enough. It adds no terminating zero, which is why
  // the string is built from the range up to end.
  char text[32];
  // The shorter of plain and scientific notation is chosen, and plain on a tie: 1000 stays 1000
  // because 1e+03 is longer, while 100000 becomes 1e+05. Expected texts must spell their numbers
  // this way.
  auto [end, error] = std::to_chars(text, text + sizeof text, x);
  return std::string(text, end);
}

std::string join(const std::vector<std::string>& items, const char* between = " ") {
  std::string text;
  // The separator goes in front of an item once there is text before it, so none stands at either
  // end, and an empty list gives an empty string.
  for (const auto& item : items) text += (text.empty() ? "" : between) + item;
  return text;
}

// The order of the branches matters. A component instance and a behavioural source return before
// the value is printed, since their data lies elsewhere. An E source with a plain gain therefore
// ends in a number, while one with VALUE={...} ends in its expression and what that reads.
std::string describe(const element& e) {
  std::string text = std::string(1, e.kind) + " " + e.name;
  if (!e.nodes.empty()) text += " [" + join(e.nodes) + "]";
  if (!e.coupled.empty()) text += " {" + join(e.coupled) + "}";
  // An instance has named parameters in place of a value. Their names are printed as stored, so
  // the expected text also checks that L1 and R keep their capitals while the instance's own name
  // is folded to lower case.
  if (e.kind == 'N') {
    text += " " + e.component;
    for (const auto& [name, value] : e.parameters) text += " " + name + "=" + num(value);
    return text;
  }
  // An expression that reads nothing, such as value={1m}, leaves the line ending in "reads " with
  // a blank after it. The expected text must have that blank too.
  if (e.behaviour) {
    text += std::string(e.behaviour_is_current ? " I=" : " V=") + "{" + e.behaviour->text() + "} reads " +
            join(e.behaviour->signals(), ",");
    return text;
  }
  // Sources controlled by a current name the source that carries it, and their gain follows as the
  // value: F1 0 o v1 10 gives "F f1 [0 o] by i(v1) 10".
  if (!e.control.empty()) text += " by i(" + e.control + ")";
  if (e.kind != 'V' && e.kind != 'I') {
    text += ' ';
    text += num(e.value);
    if (e.ic) text += " ic=" + num(*e.ic);
    return text;
  }
  const auto& s = e.source;
  text += " dc=" + num(s.dc);
  // Both parts are printed as soon as either is non-zero: AC 1 gives ac=1/0, and AC 2 -90 gives
  // ac=2/-90. A source with both at zero prints no AC part, just like one that has none written.
  if (s.ac_magnitude != 0 || s.ac_phase_deg != 0) text += " ac=" + num(s.ac_magnitude) + "/" + num(s.ac_phase_deg);
  if (s.transient.kind != waveform_kind::none) {
    // Indexed by the value of the enum, so the names must stand in the order of waveform_kind's
    // enumerators. The empty first name holds the place of none, which the test above keeps out. A
    // new waveform kind needs its name added here.
    const char* names[] = {"", "sin", "pulse", "pwl", "exp", "sffm"};
    std::vector<std::string> args;
    // The arguments are printed as the parser stored them, with defaults filled in: SIN(0 1 100k)
    // comes out as sin(0,1,1e+05,0,0,0).
    for (double a : s.transient.args) args.push_back(num(a));
    text += std::string(" ") + names[static_cast<int>(s.transient.kind)] + "(" + join(args, ",") + ")";
    // The repeat time is printed whenever it is given, because r=0 is a real choice: repeat from
    // time 0. The delay has no such distinction and is left out at zero.
    if (s.transient.repeat) text += " r=" + num(*s.transient.repeat);
    if (s.transient.delay != 0) text += " td=" + num(s.transient.delay);
  }
  return text;
}

// The kinds are tested in turn, and what is not .op, .dc or .tran is taken to be .ac, whose data
// is then read without a test. A netlist passed to describe() may therefore hold only these four
// kinds of analysis.
std::string describe(const analysis& a) {
  if (a.op) return ".op";
  if (a.dc) return ".dc " + a.dc->source + " " + num(a.dc->start) + " " + num(a.dc->stop) + " " + num(a.dc->step);
  if (a.tran)
    return ".tran " + num(a.tran->tstep) + " " + num(a.tran->tstop) + " " + num(a.tran->tstart) +
           (a.tran->tmax ? " max=" + num(*a.tran->tmax) : "") + (a.tran->uic ? " uic" : "");
  // Indexed by the enum's value, so the order dec, oct, lin must match the order of its
  // enumerators.
  const char* kinds[] = {"dec", "oct", "lin"};
  return std::string(".ac ") + kinds[static_cast<int>(a.ac->kind)] + " " + std::to_string(a.ac->points) + " " +
         num(a.ac->fstart) + " " + num(a.ac->fstop);
}

std::string describe(const output_request& o) {
  const char* kinds[] = {"v", "i", "var"};
  std::string text = o.column + "=" + kinds[static_cast<int>(o.kind)];
  // ac_form is a single character, zero for a plain output. It tells apart requests that have the
  // same kind and operands: vm(out) prints as v:m(out) and vdb(a,b) as v:d(a,b).
  if (o.ac_form) text += std::string(":") + o.ac_form;
  return text + "(" + join(o.operands, ",") + ")";
}

// Everything but the options, one line per item.
std::string describe(const netlist& n) {
  // The groups come in a fixed order, whatever the order of statements in the netlist: elements,
  // analyses, initial voltages, outputs, parameters. Within the first two, and for outputs, the
  // order is that of the stored list.
  std::vector<std::string> lines;
  for (const auto& e : n.elements) lines.push_back(describe(e));
  for (const auto& a : n.analyses) lines.push_back(describe(a));
  // Initial voltages come out sorted by node and not as written: out, a, b in the netlist give .ic
  // lines for a, b, out. Parameters below are sorted by name in the same way, so c0 stands before
  // f0.
  for (const auto& [node, given] : n.initial_voltages) lines.push_back(".ic " + node + "=" + num(given.value));
  for (const auto& o : n.outputs) lines.push_back(describe(o));
  for (const auto& [name, value] : n.parameters) lines.push_back(".param " + name + "=" + num(value));
  return join(lines, "\n");
}

TEST(Netlist, ReadsEachStatementIntoItsData) {
  // The numbers in the rows can be traced by hand. With rbase=1k, gain is 100, and E1 gets 100 -
  // 2*1e-8*1e6 = 99.98. In the subcircuit row rr=5 sets r to 5, so twice is 10 and c is 5e-09. The
  // inner node mid becomes x1.mid and R1 becomes r.x1.r1, while the component N1 becomes x1.n1
  // with no letter in front.
  const struct {
    const char* what;
    // A source without a DC value takes its waveform's value at time 0. PWL(-1 0 1 4) is then
    // halfway from 0 to 4, so dc=2, and SIN(1 2 1k 0 0 90) gives 1 + 2*sin(90 degrees) = 3.
    const char* text;  // after the title line, before .end
    // In the row on waveform defaults the first .tran, 1n 1u, supplies them: PULSE gets edges of
    // 1n and a width and period of 1u, and SIN a frequency of 1/1u = 1e+06. A rise time written as
    // 0 becomes 1n too. The second .tran has no effect on them.
    const char* data;
  } cases[] = {
      {"passive elements, case folded, ground spellings",
       "R1 IN out 1k\nC1 out GND 10nF IC=0.5\nL1 out 0 1mH ic=2m\nK1 L1 L2 0.99\nL2 a 0 4u\n",
       "R r1 [in out] 1000\nC c1 [out 0] 1e-08 ic=0.5\nL l1 [out 0] 0.001 ic=0.002\nK k1 {l1 l2} 0.99\n"
       "L l2 [a 0] 4e-06"},
      {"controlled sources",
       "E1 o 0 p n 1e5\nGm 0 o in 0 2m\n",
       "E e1 [o 0 p n] 1e+05\nG gm [0 o in 0] 0.002"},
      {"independent sources: bare value, DC, AC, waveforms with commas or blanks",
       "V1 a 0 5\nV2 b 0 DC 1.5 AC 1\nI1 0 c AC 2 -90\nV3 d 0 SIN(0 1 100k)\n"
       "V4 e 0 dc 0 pulse(0, 5, 1u, 10n, 10n, 5u, 10u)\nV5 f 0 PWL(0 0 1m 1 2m 1)\n"
       "V6 g 0 SIN (1 2 1k 0 0 90) AC 1 45\nI2 h 0\n",
       "V v1 [a 0] dc=5\nV v2 [b 0] dc=1.5 ac=1/0\nI i1 [0 c] dc=0 ac=2/-90\nV v3 [d 0] dc=0 sin(0,1,1e+05,0,0,0)\n"
       "V v4 [e 0] dc=0 pulse(0,5,1e-06,1e-08,1e-08,5e-06,1e-05,0)\nV v5 [f 0] dc=0 pwl(0,0,0.001,1,0.002,1)\n"
       "V v6 [g 0] dc=3 ac=1/45 sin(1,2,1000,0,0,90)\nI i2 [h 0] dc=0"},
      {"a source without a DC value starts from its waveform",
       "V1 a 0 PULSE(2 5 0 1n 1n 1u 2u)\nV2 b 0 PWL(-1 0 1 4)\nV3 c 0 SIN(1 2 1k 1m)\n",
       "V v1 [a 0] dc=2 pulse(2,5,0,1e-09,1e-09,1e-06,2e-06,0)\nV v2 [b 0] dc=2 pwl(-1,0,1,4)\n"
       "V v3 [c 0] dc=1 sin(1,2,1000,0.001,0,0)"},
      {"component instances keep the component's and parameters' case",
       "N1 p1 n1 p2 n2 p3 n3 Dorvik L1=1m k12=0.9 R1 = 2\nNS a b ctl 0 Fennick\nNR x y Galdry R={2*500}\n",
       "N n1 [p1 n1 p2 n2 p3 n3] Dorvik L1=0.001 k12=0.9 R1=2\nN ns [a b ctl 0] Fennick\nN nr [x y] Galdry R=1000"},
      {"parameters: in order, used before their line, functions and pi, SPICE numbers inside",
       "R1 a 0 {rbase*2}\n.param rbase=1k f0=100k gain = {rbase/10} w=2*pi*f0\n.PARAM c0={1/(w*rbase)} s=sqrt(16) + 1\n"
       "C1 a 0 {c0}\nE1 o 0 a 0 {gain - 2*10n*1meg}\n",
       "R r1 [a 0] 2000\nC c1 [a 0] 1.5915494309189535e-09\nE e1 [o 0 a 0] 99.98\n"
       ".param c0=1.5915494309189535e-09\n.param f0=1e+05\n.param gain=100\n.param rbase=1000\n.param s=5\n"
       ".param w=628318.5307179586"},
      {"subcircuits flattened with ngspice's names, parameters in the instance's scope, .global nodes kept",
       ".global vdd\n.subckt rc in out r=1 c={r*1n}\n.param twice={2*r}\nR1 in mid {twice}\nC1 mid out {c}\nRp vdd mid 1\nK1 L1 L2 0.5\nL1 in 0 1\n"
       "L2 out 0 1\nN1 mid 0 Galdry R={2*r}\n.ends\n.param rr=5\nX1 a b rc r={rr}\n",
       "R r.x1.r1 [a x1.mid] 10\nC c.x1.c1 [x1.mid b] 5e-09\nR r.x1.rp [vdd x1.mid] 1\nK k.x1.k1 {l.x1.l1 l.x1.l2} 0.5\n"
       "L l.x1.l1 [a 0] 1\nL l.x1.l2 [b 0] 1\nN x1.n1 [x1.mid 0] Galdry R=10\n.param rr=5"},
      {".func calling one defined after it; a port named gnd or 0 is ground, the instance connecting it to ground",
       ".func g(x) {2*h(x)}\n.func h(x) {x+1}\nR1 a 0 {g(3)}\n.subckt tee in out gnd\nR1 in out 1\nR2 out gnd {h(1)}\n.ends\n"
       ".subckt zee in 0\nR1 in 0 {g(0)}\n.ends\nX1 a b 0 tee\nX2 a c GND tee\nX3 c 0 zee\n",
       "R r1 [a 0] 8\nR r.x1.r1 [a b] 1\nR r.x1.r2 [b 0] 2\nR r.x2.r1 [a c] 1\nR r.x2.r2 [c 0] 2\nR r.x3.r1 [c 0] 2"},
      {"current-controlled and behavioural sources, quoted expressions, .func, exact pi",
       ".func sq(x) {x*x}\n.param p='pi' q={sq(3)}\nF1 0 o v1 10\nH1 a 0 V1 '2*q'\n"
       "B1 b 0 V=sq(v(a,b)) + i(v1)*time\nB2 0 c I={max(v(c), 0)}\nE1 d 0 VALUE = {p*v(a)}\nG1 d 0 value={1m}\n",
       "F f1 [0 o] by i(v1) 10\nH h1 [a 0] by i(v1) 18\nB b1 [b 0] V={sq(v(a,b)) + i(v1) *time} reads v(a),v(b),i(v1),time\n"
       "B b2 [0 c] I={max(v(c), 0)} reads v(c)\nE e1 [d 0] V={p*v(a)} reads v(a)\nG g1 [d 0] I={1m} reads \n"
       ".param p=3.141592653589793\n.param q=9"},
      {"waveforms with SPICE's defaults from the first .tran, PWL r= and td=",
       "V1 a 0 PULSE(0 1)\nV2 b 0 PULSE(0 1 2n 0 3n)\nV3 c 0 EXP(1 2)\nV4 d 0 SFFM(0 1)\nV5 e 0 SIN(0 1)\n"
       "V6 f 0 PWL(0 1 1u 2) r=0 td=1u\n.tran 1n 1u\n.tran 1u 1m\n",
       "V v1 [a 0] dc=0 pulse(0,1,0,1e-09,1e-09,1e-06,1e-06,0)\nV v2 [b 0] dc=0 pulse(0,1,2e-09,1e-09,3e-09,1e-06,1e-06,0)\n"
       "V v3 [c 0] dc=1 exp(1,2,0,1e-09,1e-09,1e-09)\nV v4 [d 0] dc=0 sffm(0,1,1e+06,0,1e+06,0,0)\n"
       "V v5 [e 0] dc=0 sin(0,1,1e+06,0,0,0)\nV v6 [f 0] dc=1 pwl(0,1,1e-06,2) r=0 td=1e-06\n"
       ".tran 1e-09 1e-06 0\n.tran 1e-06 0.001 0"},
      {"analyses in order",
       ".op\n.dc V1 0 5 0.5\n.DC vin 1 -1 -0.1\n.tran 1u 1m\n.tran 1n 10u 2u\n.tran 1n 10u 0 5n UIC\n.tran 1u 2m uic\n"
       ".ac dec 10 1 1meg\n.ac OCT 3 10 1k\n.ac lin 101 0 1k\n",
       ".op\n.dc v1 0 5 0.5\n.dc vin 1 -1 -0.1\n.tran 1e-06 0.001 0\n.tran 1e-09 1e-05 2e-06\n.tran 1e-09 1e-05 0 max=5e-09 uic\n"
       ".tran 1e-06 0.002 0 uic\n.ac dec 10 1 1e+06\n.ac oct 3 10 1000\n.ac lin 101 0 1000"},
      {"initial conditions and outputs, repeats dropped",
       ".ic v(OUT)=1 V(a)=-2\n.ic v(b)=3\n.print tran v(out) V(A,B) i(Vin) i(l1) N1.i11 NS.i\n"
       ".save ac vm(out) vp(out) vr(a) vi(a) vdb(a,b) v(out)\n.save all\n.print dc v( x , 0 )\n",
       ".ic a=-2\n.ic b=3\n.ic out=1\nv(out)=v(out)\nv(a,b)=v(a,b)\ni(vin)=i(vin)\ni(l1)=i(l1)\nn1.i11=var(n1,i11)\n"
       "ns.i=var(ns,i)\nvm(out)=v:m(out)\nvp(out)=v:p(out)\nvr(a)=v:r(a)\nvi(a)=v:i(a)\nvdb(a,b)=v:d(a,b)\n"
       "v(x,0)=v(x,0)"},
      {"comments at line ends, '+' continuations with comments and blank lines between",
       "R1 a b 1 ; the load\n* a comment line\n   * an indented one\nR2 b 0 2 $ another\nR3 c 0 3// and another\n"
       "V1 a 0\n* between\n\n+ DC 1 ; mid-way\n+ AC 1\n+ 90\nR4 c$d 0 1k$ gnd\n",
       "R r1 [a b] 1\nR r2 [b 0] 2\nR r3 [c 0] 3\nV v1 [a 0] dc=1 ac=1/90\nR r4 [c$d 0] 1000"},
  };
  for (const auto& c : cases) {
    // Names the row in every failure reported during this pass of the loop.
    SCOPED_TRACE(c.what);
    try {
      const netlist n = parse_netlist(std::string("* title line\n") + c.text + ".end\n", "test.cir");
      EXPECT_EQ(describe(n), c.data);
      EXPECT_EQ(n.title, "* title line");
    } catch (const netlist_error& e) {
      // A refused row is recorded and the loop goes on, so one fault does not hide the rows after
      // it.
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(Netlist, ReadsOptionsWithSpiceDefaultsAndIgnoresWhatFollowsEnd) {
  const netlist defaults = parse_netlist("t\n.end\n", "test.cir");
  EXPECT_EQ(defaults.options.reltol, 1e-3);
  EXPECT_EQ(defaults.options.abstol, 1e-12);
  EXPECT_EQ(defaults.options.vntol, 1e-6);
  EXPECT_EQ(defaults.options.gmin, 1e-12);
  // maxstep has no default value: it stays unset, which can be told apart from a step that was
  // given.
  EXPECT_FALSE(defaults.options.maxstep);

  // The options are gathered from two statements and a continuation line, with names in either
  // case. The .foo after .END would be refused as an unknown command if it were still parsed.
  const netlist n = parse_netlist(
      "Options\n.options reltol=1e-6 ABSTOL=1p\n+ maxstep=10n\n.option gmin=1e-15 vntol=1u\n.END\nR1 a b ???\n.foo\n",
      "test.cir");
  EXPECT_EQ(n.title, "Options");
  EXPECT_EQ(n.options.reltol, 1e-6);
  EXPECT_EQ(n.options.abstol, 1e-12);
  EXPECT_EQ(n.options.vntol, 1e-6);
  EXPECT_EQ(n.options.gmin, 1e-15);
  EXPECT_EQ(n.options.maxstep, 1e-8);
  EXPECT_TRUE(n.elements.empty());

  // What SPICE decks carry: taken where it means something here, named as ignored otherwise.
  const netlist spice = parse_netlist("t\n.options method=gear chgtol=1e-14 itl4=50 temp=50 noacct\n.title Named\nR1 a 0 1\n",
                                      "test.cir");
  EXPECT_EQ(spice.title, "Named");  // and no .end is needed
  ASSERT_EQ(spice.elements.size(), 1u);
  EXPECT_EQ(spice.options.temp, 50.0);
  // The four notes are for method, chgtol, itl4 and noacct, in the order written, which the
  // indexes below rely on. The assertion ends the test before a shorter list could be indexed past
  // its end.
  ASSERT_EQ(spice.notes.size(), 4u);  // temp= is taken: the circuit's temperature
  EXPECT_EQ(spice.notes[0], "test.cir:2: .options method=gear is taken as netsim's one method: variable-order BDF (IDA), "
                            "its order and step chosen by its error control");
  EXPECT_EQ(spice.notes[1], "test.cir:2: .options chgtol is ignored: the integrator's error control weighs node voltages "
                            "and currents, not charges");
}

TEST(Netlist, KeepsEachElementsFileAndPhysicalLine) {
  const netlist n = parse_netlist("title\n* one\n\nR1 a b\n+ 1k\n; two\nC1 a 0 1n\n.tran 1n 1u\n.end\n", "here.cir");
  ASSERT_EQ(n.elements.size(), 2u);
  EXPECT_EQ(n.elements[0].where.line, 4);
  EXPECT_EQ(n.elements[1].where.line, 7);
  EXPECT_EQ(n.elements[1].where.file, "here.cir");
  EXPECT_EQ(n.analyses.at(0).where.line, 8);
  // One copy of the file's name, however many elements it has.
  EXPECT_EQ(&n.elements[0].where.file.path(), &n.elements[1].where.file.path());
}

TEST(Netlist, NamesTheFileLineAndFaultOfABadNetlist) {
  const struct {
    const char* text;  // the whole netlist
    // The prefix has the element's name in lower case, while quoted input such as 'C2' or 'TC'
    // keeps its spelling. Parameter names of a component keep their case too, yet L1 and l1 on one
    // instance count as the same name given twice.
    const char* message;
  } cases[] = {
      {"t\nY1 c b e model\n.end\n",
       "test.cir:2: unknown element letter 'Y' in 'Y1' (elements: B C D E F G H I J K L M Q R S V W, N for a component, X for a "
       "subcircuit)"},
      {"t\nR1 a b 1x2\n.end\n", "test.cir:2: r1: bad number '1x2'"},
      {"t\nC1 a b 1e999\n.end\n", "test.cir:2: c1: bad number '1e999'"},
      {"t\nR1 a b\n.end\n", "test.cir:2: r1: wrong number of fields: expected 'Rname n+ n- value [M=m] [tc1=a] [tc2=b] [tc=a,b] [temp=T] [dtemp=dT] [noisy=0|1]' (4 fields), found 3"},
      {"t\nR1=5 a b\n.end\n", "test.cir:2: r1: unexpected '='"},
      {"t\nR1 a b 1 2\n.end\n",
       "test.cir:2: r1: wrong number of fields: expected 'Rname n+ n- value [M=m] [tc1=a] [tc2=b] [tc=a,b] [temp=T] [dtemp=dT] [noisy=0|1]' (4 fields), found 5"},
      // A continued line: the fault is where the extra field is written.
      {"t\nE1 o 0\n* between\n+ p n\n\n+ 10 11\n.end\n",
       "test.cir:6: e1: wrong number of fields: expected 'Ename n+ n- nc+ nc- gain' (6 fields), found 7"},
      {"t\nG1 o 0\n+ p 10\n.end\n",
       "test.cir:3: g1: wrong number of fields: expected 'Gname n+ n- nc+ nc- gain' (6 fields), found 5"},
      {"t\nK1 L1 C2 0.5\n.end\n", "test.cir:2: k1: 'C2' is not an inductor name"},
      {"t\nC1 a 0 1n TC=1\n.end\n", "test.cir:2: c1: unknown parameter 'TC' (it takes IC= and M=)"},
      {"t\nR1 a 0\n+ {1+}\n.end\n", "test.cir:3: r1: bad expression {1+}: unexpected end of expression"},
      {"t\nR1 a 0 {rload*2}\n.end\n", "test.cir:2: r1: unknown .param name 'rload' in {rload*2}"},
      {"t\n.param a=1 b={a+c}\n.param d=2\n.end\n", "test.cir:2: .param: unknown .param name 'c' in {a+c}"},
      {"t\n.param a={b+1}\n.param b={2*c} c={a}\n.end\n",
       "test.cir:2: .param: the parameters depend on each other in a cycle: a -> b -> c -> a"},
      {"t\n.func f(x) {x*y}\n.end\n", "test.cir:2: .func: unknown .param name 'y' in {x*y}"},
      {"t\n.func f(x) {2*x}\nR1 a 0 {f(1, 2)}\n.end\n", "test.cir:3: r1: bad expression {f(1, 2)}: f() takes 1 argument, given 2"},
      {"t\n.func f(x) {x*f(x-1)}\n.end\n",
       "test.cir:2: .func: function f() is recursive: it calls itself, which a .func cannot"},
      {"t\n.func f(x) {g(x)+1}\n.func g(x) {2*h(x)}\n.func h(x) {f(x)}\n.end\n",
       "test.cir:2: .func: functions call each other in a cycle, which a .func cannot: f() -> g() -> h() -> f()"},
      {"t\n.subckt s p\n.func f(x) {f(x)}\nR1 p 0 {f(1)}\n.ends\nX1 a s\n.end\n",
       "test.cir:3: .func: function f() is recursive: it calls itself, which a .func cannot"},
      {"t\nR1 a 0 {v(a)}\n.end\n", "test.cir:2: r1: bad expression {v(a)}: v() is read only by B, E and G sources"},
      {"t\nR1 a 0 'sqrt(4)+\n.end\n", "test.cir:2: a quote ' with no ' to close it on this line"},
      {"t\nB1 a 0 Q={1}\n.end\n", "test.cir:2: b1: 'Q=' is neither V= nor I=: expected 'Bname n+ n- V={expr} | I={expr}'"},
      {"t\nB1 a 0 V={v(a) +* 2}\n.end\n", "test.cir:2: b1: bad expression {v(a) +* 2}: unexpected '*' at position 7"},
      {"t\nF1 a 0 vx\n.end\n", "test.cir:2: f1: wrong number of fields: expected 'Fname n+ n- Vname gain' (5 fields), found 4"},
      {"t\nE1 a 0 VALUE=\n.end\n", "test.cir:2: e1: VALUE= needs an expression"},
      {"t\n.subckt rc in out\nR1 in out 1\n.ends\nX1 a rc\n.end\n",
       "test.cir:5: x1: subcircuit rc (defined at test.cir:2) has 2 nodes (in out), given 1"},
      {"t\n.subckt rc in out r=1\nR1 in out {r}\n.ends\nX1 a b rc q=2\n.end\n",
       "test.cir:5: x1: subcircuit rc (defined at test.cir:2) has no parameter 'q'; its parameters are: r"},
      {"t\n.subckt rc in out\nR1 in out 1\n.ends\nX1 a b rx\n.end\n", "test.cir:5: x1: unknown subcircuit 'rx' (defined: rc)"},
      {"t\n.subckt a p\nX1 p b\n.ends\n.subckt b p\nX2 p a\n.ends\nX9 n a\n.end\n",
       "test.cir:6: x2: subcircuit a (defined at test.cir:2) contains itself: a -> b -> a"},
      {"t\n.subckt a p\nR1 p 0 1\n.tran 1u 1m\n.ends\nX1 n a\n.end\n",
       "test.cir:4: '.tran' cannot stand inside a .subckt (a at test.cir:2)"},
      {"t\n.subckt a p\nR1 p 0 1\n.end\n", "test.cir:2: .subckt a has no .ends"},
      {"t\n.ends\n.end\n", "test.cir:2: .ends with no .subckt before it"},
      {"t\n.subckt a p\n.ends\n.subckt A q\n.ends\n.end\n", "test.cir:4: subcircuit 'a' is already defined at test.cir:2"},
      {"t\n.lib typ\nR1 a 0 1\n.end\n", "test.cir:4: .lib typ has no .endl"},
      {"t\n.endl\n.end\n", "test.cir:2: .endl with no .lib SECTION before it"},
      {"t\n.tf v(a) r1\n.end\n", "test.cir:2: .tf: 'r1' is not a V or I source"},
      {"t\n.tf i(v1) v1\n.end\n", "test.cir:2: .tf: the output of .tf is a voltage v(n) or v(a,b): expected '.tf v(out) SRC or "
       ".tf v(out,ref) SRC'"},
      {"t\n.four 0 v(a)\n.end\n", "test.cir:2: .four: the fundamental frequency must be positive"},
      {"t\n.four 1k 1 v(a)\n.end\n", "test.cir:2: .four: the number of harmonics must be a whole number from 2 to 1000"},
      {"t\n.options method=euler\n.end\n", "test.cir:2: .options: method is gear or trap, not 'euler'"},
      {"t\nV1 a 0 PWL(0 0 1 1) r=0.5\n.end\n", "test.cir:2: v1: PWL r= must be one of the waveform's times"},
      {"t\nV1 a 0 EXP(1)\n.end\n", "test.cir:2: v1: EXP takes 2 to 6 values (v1 v2 [td1 [tau1 [td2 [tau2]]]]), found 1"},
      {"t\n.param 2x=1\n.end\n", "test.cir:2: .param: '2x' cannot name a parameter"},
      {"t\n.param x\n.end\n", "test.cir:2: .param: expected name=value"},
      {"t\nR1 a 0 {1/0}\n.end\n", "test.cir:2: r1: {1/0} is not finite"},
      {"t\nR1 a 0 {2*(1+3}\n.end\n", "test.cir:2: r1: bad expression {2*(1+3}: missing ')' at the end"},
      {"t\nR1 a 0 {3\n.end\n", "test.cir:2: '{' with no '}' to close it on this line"},
      {"t\n.disto dec 10 1k 100meg\n.end\n",
       "test.cir:2: unsupported analysis '.disto' (analyses: .op, .dc, .tran, .ac, .tf, .four, .noise, .pz, .sens)"},
      {"t\n.foo 1\n.end\n", "test.cir:2: unknown dot command '.foo'"},
      {"t\n.options reltol=1e-4 itl9=100\n.end\n",
       "test.cir:2: .options: unknown option 'itl9' (known: method, solver, abstol, chgtol, gmin, itl1, itl2, itl4, maxstep, pivrel, "
       "pivtol, reltol, temp, tnom, trtol, vntol)"},
      {"t\n.options gmin=0\n.end\n", "test.cir:2: .options: gmin must be positive"},
      {"t\nV1 a 0 PULSE(0 1 0 1n 1n 1 2 3 4)\n.end\n",
       "test.cir:2: v1: PULSE takes 2 to 8 values (v1 v2 [td [tr [tf [pw [per [np]]]]]]), found 9"},
      {"t\nV1 a 0 PULSE(0 1 0 1n 1n 1 2 2.5)\n.end\n",
       "test.cir:2: v1: PULSE's np (the number of pulses) must be a whole number, 0 for no end, not 2.5"},
      {"t\nV1 a 0 PULSE(0 1 0 1n 1n 1 2 -1)\n.end\n",
       "test.cir:2: v1: PULSE's np (the number of pulses) must be a whole number, 0 for no end, not -1"},
      {"t\nV1 a 0 SFFM(0 1 1k 2 10 0 0 0)\n.end\n",
       "test.cir:2: v1: SFFM takes 2 to 7 values (vo va [fc [mdi [fs [phasec [phases]]]]]), found 8"},
      {"t\nV1 a 0 SIN(0)\n.end\n", "test.cir:2: v1: SIN takes 2 to 6 values (vo va [freq [td [theta [phase]]]]), found 1"},
      {"t\nV1 a 0 PWL(0 0 1)\n.end\n", "test.cir:2: v1: PWL takes time-value pairs, found 3 values"},
      {"t\nV1 a 0 PWL(0 0 2 1 1 0)\n.end\n", "test.cir:2: v1: PWL times must not decrease"},
      {"t\nV1 a 0 SIN(0 1 1k\n.end\n", "test.cir:2: v1: sin( has no ')'"},
      {"t\nV1 a 0 DC 1 DC 2\n.end\n", "test.cir:2: v1: the DC value is given twice"},
      {"t\nV1 a 0 1 2\n.end\n",
       "test.cir:2: v1: unexpected '2': expected 'Vname n+ n- [DC v | EXTERNAL] [AC mag [phase]] [SIN(...) | PULSE(...) | PWL(...) | "
       "EXP(...) | SFFM(...)]'"},
      {"t\nI1 a\n.end\n",
       "test.cir:2: i1: wrong number of fields: expected 'Iname n+ n- [DC v | EXTERNAL] [AC mag [phase]] [SIN(...) | PULSE(...) | "
       "PWL(...) | EXP(...) | SFFM(...)]' (3 fields), found 2"},
      {"t\nN1 a b Elsmoor L1=1 l1=2\n.end\n", "test.cir:2: n1: parameter 'l1' is given twice"},
      {"t\nN1 a b Elsmoor L1=1 k12\n.end\n", "test.cir:2: n1: expected name=value, found 'k12'"},
      {"t\nN1\n.end\n", "test.cir:2: n1: no component named: expected 'Nname node ... COMPONENT [name=value ...]'"},
      {"t\nR1 a 0 1\nC1 a 0 1n\nr1 b 0 2\n.end\n", "test.cir:4: 'r1' is already defined at test.cir:2"},
      {"t\n.dc V1 0 1 0\n.end\n", "test.cir:2: .dc: the step must be non-zero and go from start towards stop"},
      {"t\n.dc V1 0 1 -0.1\n.end\n", "test.cir:2: .dc: the step must be non-zero and go from start towards stop"},
      {"t\n.dc V1 0 1 1e-300\n.end\n", "test.cir:2: .dc: the sweep would take more than 10 million points"},
      {"t\n.dc L1 0 1 0.1\n.end\n", "test.cir:2: .dc: 'L1' is not a V or I source, a resistor, nor temp"},
      {"t\n.tran 1u\n.end\n",
       "test.cir:2: .tran: wrong number of fields: expected '.tran tstep tstop [tstart [tmax]] [uic]', found 2"},
      {"t\n.tran 1u 1m 2m\n.end\n", "test.cir:2: .tran: tstart must lie in [0, tstop)"},
      {"t\n.tran 0 1m\n.end\n", "test.cir:2: .tran: tstep must be positive"},
      {"t\n.tran 1m 1u\n.end\n", "test.cir:2: .tran: tstep 0.001 is larger than tstop 1e-06"},
      {"t\nR1 in \"\" 1k\n.end\n", "test.cir:2: empty quotes"},
      {"t\nR1 in '' 1k\n.end\n", "test.cir:2: r1: '{}' is not a node name"},
      {"t\n.options vntol=1e-320\n.end\n",
       "test.cir:2: .options: vntol 1e-320 is finer than 1e-140, where the integrator's error weights (a million times its "
       "reciprocal, squared in its error norm) overflow a double"},
      {"t\n.options abstol=1e-141\n.end\n",
       "test.cir:2: .options: abstol 1e-141 is finer than 1e-140, where the integrator's error weights (a million times its "
       "reciprocal, squared in its error norm) overflow a double"},
      {"t\n.ic v(b)=1e308\n.end\n",
       "test.cir:2: .ic: v(b)=1e308 is out of range: a node's value is at most 1e+100 V in size, beyond which its "
       "derivatives overflow a double"},
      {"t\n.nodeset v(b)=-2e100\n.end\n",
       "test.cir:2: .nodeset: v(b)=-2e100 is out of range: a node's value is at most 1e+100 V in size, beyond which its "
       "derivatives overflow a double"},
      {"t\n.subckt tee in out gnd\nR1 in out 1\n.ends\nX1 a b c tee\n.end\n",
       "test.cir:5: x1: port 'gnd' of subcircuit tee (defined at test.cir:2) is ground, and x1 connects it to node 'c': "
       "connect it to 0, or rename the port"},
      {"t\n.ac dec 10 0 1k\n.end\n", "test.cir:2: .ac: fstart must be positive"},
      {"t\n.ac log 10 1 1k\n.end\n", "test.cir:2: .ac: 'log' is not dec, oct or lin"},
      {"t\n.ac dec 2.5 1 1k\n.end\n", "test.cir:2: .ac: the number of points must be a whole number from 1"},
      {"t\n.op 1\n.end\n", "test.cir:2: .op: .op takes nothing after it"},
      {"t\n.ic v(a)=1 v(b)\n.end\n", "test.cir:2: .ic: expected v(node)=value, found 'v'"},
      {"t\n.print tran x(a)\n.end\n",
       "test.cir:2: .print: 'x(' is not an output: expected v(n), v(a,b), vm|vp|vr|vi|vdb(...), i(Vname), i(Lname) or "
       "Nname.var"},
      {"t\n.print tran v(a,b,c)\n.end\n", "test.cir:2: .print: v() takes one or two nodes"},
      {"t\n.save r1.i\n.end\n",
       "test.cir:2: .save: 'r1.i' is not an output: expected v(n), v(a,b), vm|vp|vr|vi|vdb(...), i(Vname), i(Lname) or "
       "Nname.var"},
      {"t\n+ R1 a 0 1\n.end\n", "test.cir:2: a '+' continuation line with no line before it"},
      {"t\n.end extra\n", "test.cir:2: .end takes nothing after it"},
      {"t\n(a b)\n.end\n", "test.cir:2: a line cannot start with '('"},
  };
  for (const auto& c : cases) {
    try {
      // The result is dropped, since only the exception matters. One that is not a netlist_error
      // is not caught here and ends the test at this row.
      parse_netlist(c.text, "test.cir");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const netlist_error& e) {
      // Compares the characters of the two C strings. EXPECT_EQ would compare their addresses and
      // fail on equal messages.
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

// Cut anywhere or with any one character replaced, a netlist is read or
// refused with a located message; nothing else escapes.
// The one grammar of output names, as the circuit block and .meas read a
// name given as text: what it reads, or what it says is wrong.
TEST(OutputNames, ReadAWholeTextAsOneNameOrSayWhatIsWrong) {
  // A dotted name is split at its last dot, so X1.N1.I11 means variable i11 of the component
  // x1.n1. The part before that dot must be a component instance, which is why r1.i is refused
  // although it has the same shape.
  const struct {
    const char* text;
    const char* read;   // describe() of the request, or empty
    const char* error;  // the start of the message, or empty
    // False unless a row says otherwise, so that just the row with two names has to state it.
    bool more = false;
  } cases[] = {
      {"v(Out)", "v(out)=v(out)", ""},
      {"V( a , b )", "v(a,b)=v(a,b)", ""},
      {"vdb(p2)", "vdb(p2)=v:d(p2)", ""},
      {"i(Vin)", "i(vin)=i(vin)", ""},
      {"n1.i11", "n1.i11=var(n1,i11)", ""},
      {"X1.N1.I11", "x1.n1.i11=var(x1.n1,i11)", ""},
      {"w(out)", "", "'w(' is not an output"},
      {"r1.i", "", "'r1.i' is not an output"},
      {"v(a,b,c)", "", "v() takes one or two nodes"},
      {"i(a,b)", "", "i() takes one element name"},
      {"v()", "", "v() takes one or two nodes"},
      {"v(a", "", "'v(' has no ')'"},
      {"v({x})", "", "'{x}' is not a node name"},
      {"i({x})", "", "'{x}' is not a name"},
      {"(a)", "", "unexpected '('"},
      {"", "", "no output name"},
      {"v(a) v(b)", "", "more than one output name", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const output_name_reading r = output_named(c.text);
    // The request is described only when there is no error. A row that expects an error leaves
    // read empty and so also passes this check.
    EXPECT_EQ(r.error.empty() ? describe(r.request) : "", c.read);
    // Only the start is compared, so the rows need not repeat the list of accepted forms. An empty
    // expected error would match any message, which is why the next check is needed.
    EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
    // *c.error is zero just when the expected text is empty, so this demands an error exactly
    // where the row names one.
    EXPECT_EQ(r.error.empty(), *c.error == 0);
    // more tells text that goes on after a complete name from text that is wrong in itself: "v(a)
    // v(b)" sets it, while "v(a" and the empty text do not.
    EXPECT_EQ(r.more, c.more);
  }
}

TEST(Netlist, EveryCutOrCorruptionIsReadOrRefusedWithAMessage) {
  // Holds many kinds of statement, with quotes left out but with braces, brackets, a comment and
  // an empty continuation, so that a cut or a changed character can land inside each of these.
  const std::string good =
      "title\n.param r={2*1k}\nR1 a 0 {r} ; load\nC1 a 0 1n IC=1\nV1 a 0 DC 1 AC 1 0 SIN(0 1 1k)\n+ \n"
      "V2 b 0 PULSE(0, 1, 0, 1n, 1n, 1u, 2u)\nL1 b c 1m\nL2 c 0 1m\nK1 L1 L2 0.5\nE1 d 0 a 0 2\n"
      "N1 a 0 b 0 Elsmoor L1=1 k12={0.5}\n.ic v(a)=0\n.options reltol=1e-4\n.print tran v(a,b) i(v1) n1.i1\n"
      ".tran 1u 1m 0 uic\n.ac dec 10 1 1meg\n.dc V1 0 1 0.1\n.op\n.end\n";
  int read = 0, refused = 0;
  // Either outcome is accepted, but a refusal must start with the file's name and a colon. An
  // exception of another type is not caught and fails the test.
  const auto attempt = [&](const std::string& text) {
    try {
      parse_netlist(text, "test.cir");
      ++read;
    } catch (const netlist_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("test.cir:")) << e.what();
      ++refused;
    }
  };
  // Runs up to and including the full length, so both the empty text and the whole netlist are
  // tried.
  for (std::size_t cut = 0; cut <= good.size(); ++cut) attempt(good.substr(0, cut));
  // The characters are put in a std::string because looping over the literal itself would also
  // yield its terminating zero.
  for (std::size_t j = 0; j < good.size(); ++j)
    for (char c : std::string("({=,})+;$ \n\"*0x.")) {
      // A fresh copy for each attempt, so that no more than one character differs from the good
      // text.
      std::string text = good;
      text[j] = c;
      attempt(text);
    }
  // These two guard the test itself: a parser that refused everything, or accepted everything,
  // would otherwise pass.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

// `levels` subcircuits, each of ten instances of the one below, the lowest
// one resistor: 10^levels resistors under X1, beside V1 and R0.
std::string nested_tens(int levels) {
  std::ostringstream text;
  text << "nested\n.subckt l0 a b\nR1 a b 1k\n.ends\n";
  for (int k = 1; k <= levels; ++k) {
    text << ".subckt l" << k << " a b\n";
    // The minus binds tighter than the stream operator, so this prints the number of the level
    // below. All ten instances join the same nodes a and b and differ only in name.
    for (int j = 0; j < 10; ++j) text << 'X' << j << " a b l" << k - 1 << '\n';
    text << ".ends\n";
  }
  text << "V1 in 0 1\nR0 in 0 1k\nX1 in 0 l" << levels << "\n.op\n.end\n";
  return text.str();
}

// The elements the instances would make are counted from the definitions
// before any is expanded: 10^9 resistors are refused at once, and the
// count is exact at the edge of the budget.
TEST(Netlist, SubcircuitExpansionIsWeighedAgainstTheMemoryBudgetFirst) {
  // The budgets below are given in multiples of one element's size, so they hold on a platform
  // where the struct has another size.
  const std::uint64_t each = sizeof(element);
  try {
    // 500u << 20 is 500 MiB in bytes. V1 and R0 bring the count to 10^9 + 2, which the message
    // rounds to 1e+09.
    parse_netlist(nested_tens(9), "test.cir", {}, 500u << 20);
    ADD_FAILURE() << "10^9 resistors accepted";
  } catch (const netlist_error& e) {
    const std::string what = e.what();
    // The number of GiB between the two checked parts depends on the size of an element, so it is
    // left out of the comparison.
    EXPECT_TRUE(what.starts_with("test.cir:115: x1: the subcircuit instances would make 1e+09 elements, at least ")) << what;
    EXPECT_TRUE(what.ends_with(" GiB once expanded, over the memory budget of 500 MiB (--max-memory); x1 expands into "
                               "1e+09 of them")) << what;
  }
  // Three levels give 10^3 resistors, and V1 and R0 make 1002. A budget of exactly that many
  // elements is enough: only more than the budget is refused.
  EXPECT_EQ(parse_netlist(nested_tens(3), "test.cir", {}, 1002 * each).elements.size(), 1002u);
  try {
    parse_netlist(nested_tens(3), "test.cir", {}, 1001 * each);
    ADD_FAILURE() << "one element over the budget accepted";
  } catch (const netlist_error& e) {
    // One element less in the budget turns the same netlist into a refusal. The count is small
    // enough to be printed in full, which shows that V1 and R0 are counted with the expanded
    // resistors.
    EXPECT_NE(std::string(e.what()).find("would make 1002 elements"), std::string::npos) << e.what();
  }
}

}  // namespace
