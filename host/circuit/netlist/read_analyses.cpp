// Analysis cards: .op, .dc, .tran, .ac, .tf and .four.
#include "reader_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace capfront::circuit::reader {

namespace {

void read_op(const context& c, netlist& n) {
  // Token 0 is the card's own name, so a second token is already one too many.
  if (c.s.tokens.size() > 1) c.fail(c.s.tokens[1], ".op takes nothing after it");
  n.analyses.emplace_back(c.analysis_here()).op = op_analysis{};
}

// One sweep of .dc at t[from..from+3]: SRC start stop step.
dc_sweep read_dc_sweep(const context& c, std::size_t from) {
  const tokens& t = c.s.tokens;
  const std::string source = lower(t[from].text);
  // The source is judged by its first letter; whether such an element exists is not looked up
  // here.
  if (!is_word(t[from]) || (source[0] != 'v' && source[0] != 'i' && source[0] != 'r' && source != "temp"))
    c.fail(t[from], quoted(t[from]) + " is not a V or I source, a resistor, nor temp");
  dc_sweep dc{source, c.number(t[from + 1]), c.number(t[from + 2]), c.number(t[from + 3])};
  // Start 5, stop 0, step -1 gives 5 and passes; step 1 gives -5 and is refused. Start equal to
  // stop gives 0, a sweep of one point. Zero is tested first because it is the divisor.
  if (dc.step == 0 || (dc.stop - dc.start) / dc.step < 0)
    c.fail(t[from + 3], "the step must be non-zero and go from start towards stop");
  if ((dc.stop - dc.start) / dc.step > 1e7) c.fail(t[from + 3], "the sweep would take more than 10 million points");
  // Start and stop are enough to check, as the points of the sweep lie between them.
  if (source == "temp")
    for (std::size_t k : {from + 1, from + 2})
      if (!(c.number(t[k]) >= -kelvin_at_zero_celsius))
        c.fail(t[k], ".dc temp: " + shown(t[k]) + " is below absolute zero (-273.15 degrees Celsius)");
  return dc;
}

// .dc SRC start stop step [SRC2 start2 stop2 step2]: SRC2 the outer loop.
void read_dc(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  // Nine tokens are the card name and two groups of four; any other count is held to the single
  // sweep's five.
  if (t.size() != 9) c.expect_fields(t.size(), 5, ".dc SRC|temp start stop step [SRC2 start2 stop2 step2]");
  const dc_sweep inner = read_dc_sweep(c, 1);
  dc_analysis dc{inner, std::nullopt};
  if (t.size() == 9) {
    dc.outer = read_dc_sweep(c, 5);
    if (dc.outer->source == dc.source) c.fail(t[5], "'" + dc.source + "' is swept twice");
    // Each sweep has passed its own limit, but their product can still be too large. The + 1
    // counts the starting point: 0 to 5 by 1 inside 0 to 2 by 1 is 6 * 3 = 18 points.
    const double points = (std::floor((inner.stop - inner.start) / inner.step) + 1) *
                          (std::floor((dc.outer->stop - dc.outer->start) / dc.outer->step) + 1);
    if (points > 1e7) c.fail(t[8], "the sweeps would take more than 10 million points");
  }
  n.analyses.emplace_back(c.analysis_here()).dc = dc;
}

void read_tran(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  tran_analysis tran;
  std::size_t fields = t.size();
  // uic may follow any number of the optional times, so it is taken off the end first and fields
  // then counts the card name and the numbers alone.
  if (is_word(t.back()) && lower(t.back().text) == "uic") {
    tran.uic = true;
    --fields;
  }
  // With too many fields the message points at t[5], the first one in excess; with too few, at the
  // last one present. For ".tran 1u", fields is 2 and the message points at t[1].
  if (fields < 3 || fields > 5)
    c.fail(t[std::min<std::size_t>(fields, 5) - (fields > 5 ? 0 : 1)],
           "wrong number of fields: expected '.tran tstep tstop [tstart [tmax]] [uic]', found " +
               std::to_string(t.size()));
  tran.tstep = c.number(t[1]);
  tran.tstop = c.number(t[2]);
  if (fields > 3) tran.tstart = c.number(t[3]);
  if (fields > 4) tran.tmax = c.number(t[4]);
  // Written as a negated comparison, here and in the tests below, so that a NaN is refused as
  // well.
  if (!(tran.tstep > 0)) c.fail(t[1], "tstep must be positive");
  if (!(tran.tstop > 0)) c.fail(t[2], "tstop must be positive");
  // More than one step per run is what a printing step means; a larger one
  // is a slip of the order (".tran 1m 1u" for ".tran 1u 1m").
  if (tran.tstep > tran.tstop)
    c.fail(t[1], fmt::format("tstep {:g} is larger than tstop {:g}", tran.tstep, tran.tstop));
  // t[3] is there only when tstart was written, so the default tstart has to pass this test.
  if (!(tran.tstart >= 0 && tran.tstart < tran.tstop)) c.fail(t[3], "tstart must lie in [0, tstop)");
  if (tran.tmax && !(*tran.tmax > 0)) c.fail(t[4], "tmax must be positive");
  n.analyses.emplace_back(c.analysis_here()).tran = tran;
}

// dec|oct|lin n fstart fstop at t[from..from+3].
ac_analysis read_band(const context& c, std::size_t from) {
  const tokens& t = c.s.tokens;
  ac_analysis ac;
  const std::string kind = lower(t[from].text);
  if (kind == "dec") ac.kind = ac_analysis::spacing::dec;
  else if (kind == "oct") ac.kind = ac_analysis::spacing::oct;
  else if (kind == "lin") ac.kind = ac_analysis::spacing::lin;
  else c.fail(t[from], quoted(t[from]) + " is not dec, oct or lin");
  const double points = c.number(t[from + 1]);
  // The upper bound has to be checked before the cast: converting a double beyond the range of int
  // is undefined behaviour.
  if (!(points >= 1 && points <= 1e7 && points == std::floor(points)))
    c.fail(t[from + 1], "the number of points must be a whole number from 1");
  ac.points = static_cast<int>(points);
  ac.fstart = c.number(t[from + 2]);
  ac.fstop = c.number(t[from + 3]);
  // A linear band may start at 0, but decades and octaves multiply their way up from fstart and
  // would never leave zero.
  if (!(ac.fstart > 0) && ac.kind != ac_analysis::spacing::lin) c.fail(t[from + 2], "fstart must be positive");
  if (!(ac.fstart >= 0)) c.fail(t[from + 2], "fstart must not be negative");
  // Equal ends are allowed and give a band of one frequency.
  if (!(ac.fstop >= ac.fstart)) c.fail(t[from + 3], "fstop must not be below fstart");
  return ac;
}

void read_ac(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 5, ".ac dec|oct|lin n fstart fstop");
  // The right side of the assignment is evaluated first, so a band that is refused leaves no
  // half-filled entry in n.analyses.
  n.analyses.emplace_back(c.analysis_here()).ac = read_band(c, 1);
}

// .noise v(out[,ref]) SRC dec|oct|lin N fstart fstop [pts]
void read_noise(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  const std::string form = ".noise v(out[,ref]) SRC dec|oct|lin N fstart fstop [points_per_summary]";
  if (t.size() < 3) c.fail(t.back(), "expected '" + form + "'");
  std::size_t j = 1;
  // Leaves j on the token after the output, so the source is t[j] whether one node or a pair was
  // written. Later fields are therefore counted from j and not from the start of the card.
  const output_request out = read_output(c, j);
  if (out.kind != output_request::quantity::v || out.ac_form != 0)
    c.fail(t[1], "the output of .noise is a node voltage v(n) or a pair v(a,b): expected '" + form + "'");
  const std::size_t fields = t.size() - j;
  // The five are the source, the spacing, N, fstart and fstop. The index is clamped because j
  // equals t.size() when nothing follows the output.
  if (fields != 5 && fields != 6)
    c.fail(t[std::min(j, t.size() - 1)], "wrong number of fields after " + out.column + ": expected '" + form + "'");
  for (std::size_t k = j; k < t.size(); ++k)
    if (!is_value(t[k])) c.fail(t[k], "unexpected '" + shown(t[k]) + "': expected '" + form + "'");
  // read_band takes t[j+1] to t[j+4], which the field count above guarantees.
  noise_analysis noise{out.operands, out.column, lower(t[j].text), read_band(c, j + 1), 0};
  if (noise.source[0] != 'v' && noise.source[0] != 'i')
    c.fail(t[j], "'" + shown(t[j]) + "' is not an independent V or I source");
  // Stricter than read_band, which lets a linear band start at 0 and lets fstop equal fstart.
  if (!(noise.band.fstart > 0)) c.fail(t[j + 3], "fstart must be positive");
  if (!(noise.band.fstop > noise.band.fstart)) c.fail(t[j + 4], "fstop must be above fstart");
  if (fields == 6) {
    const double pts = c.number(t[j + 5]);
    if (!(pts >= 0 && pts == std::floor(pts) && pts <= 1e7))
      c.fail(t[j + 5], "points per summary must be a whole number from 0");
    noise.points_per_summary = static_cast<int>(pts);
  }
  n.analyses.emplace_back(c.analysis_here()).noise = std::move(noise);
}

// .pz in+ in- out+ out- vol|cur pol|zer|pz
void read_pz(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  check_positional(c, t.size());
  c.expect_fields(t.size(), 7, ".pz in+ in- out+ out- vol|cur pol|zer|pz");
  pz_analysis pz{c.node(t[1]), c.node(t[2]), c.node(t[3]), c.node(t[4])};
  const std::string input = lower(t[5].text), wanted = lower(t[6].text);
  if (input != "vol" && input != "cur") c.fail(t[5], quoted(t[5]) + " is not vol or cur");
  if (wanted != "pol" && wanted != "zer" && wanted != "pz") c.fail(t[6], quoted(t[6]) + " is not pol, zer or pz");
  // The names that c.node returned are compared, not the tokens as written.
  if (pz.in_p == pz.in_n) c.fail(t[2], ".pz: the input nodes are one node");
  if (pz.out_p == pz.out_n) c.fail(t[4], ".pz: the output nodes are one node");
  pz.voltage_input = input == "vol";
  // Each flag is cleared only by the word for the other one: pol gives poles alone, zer gives
  // zeros alone, and pz leaves both set.
  pz.poles = wanted != "zer";
  pz.zeros = wanted != "pol";
  n.analyses.emplace_back(c.analysis_here()).pz = pz;
}

// .sens v(out[,ref]) | i(Vname)   (DC)
void read_sens(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  const std::string form = ".sens v(out[,ref]) or .sens i(Vname)";
  if (t.size() < 2) c.fail(t[0], "expected '" + form + "'");
  std::size_t j = 1;
  const output_request out = read_output(c, j);
  // Currents are accepted here, unlike in .tf and .noise, and the result records which of the two
  // was asked for.
  if (out.kind == output_request::quantity::element_variable || out.ac_form != 0)
    c.fail(t[1], "the output of .sens is v(n), v(a,b) or i(Vname): expected '" + form + "'");
  // Tested before the general check for leftovers, which would otherwise catch "ac" with a less
  // helpful message.
  if (j < t.size() && is_word(t[j]) && lower(t[j].text) == "ac")
    c.fail(t[j], ".sens ... ac: netsim gives DC sensitivities only; write '" + form + "'");
  if (j != t.size()) c.fail(t[j], "unexpected '" + shown(t[j]) + "': expected '" + form + "'");
  n.analyses.emplace_back(c.analysis_here()).sens =
      sens_analysis{out.kind == output_request::quantity::i, out.operands, out.column};
}

// .tf v(out[,ref]) SRC
void read_tf(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  const std::string form = ".tf v(out) SRC or .tf v(out,ref) SRC";
  if (t.size() < 3) c.fail(t.back(), "expected '" + form + "'");
  std::size_t j = 1;
  const output_request out = read_output(c, j);
  if (out.kind != output_request::quantity::v || out.ac_form != 0)
    c.fail(t[1], "the output of .tf is a voltage v(n) or v(a,b): expected '" + form + "'");
  // Exactly one token, the source, must remain. The count is tested first, so t[j] is read by
  // is_word only when it exists.
  if (j + 1 != t.size() || !is_word(t[j])) c.fail(t[std::min(j, t.size() - 1)], "expected '" + form + "'");
  const std::string input = lower(t[j].text);
  if (input[0] != 'v' && input[0] != 'i') c.fail(t[j], "'" + shown(t[j]) + "' is not a V or I source");
  n.analyses.emplace_back(c.analysis_here()).tf = tf_analysis{out.operands, out.column, input};
}

// .four FREQ [NHARM] out1 out2 ... (ngspice also takes .fourier)
void read_four(const context& c, netlist& n) {
  const tokens& t = c.s.tokens;
  if (t.size() < 3) c.fail(t.back(), "expected '.four FREQ [NHARM] v(out) ...'");
  four_card card;
  card.where = c.at(t[0]);
  card.frequency = c.number(t[1]);
  if (!(card.frequency > 0)) c.fail(t[1], "the fundamental frequency must be positive");
  std::size_t j = 2;
  // A number here is the harmonic count unless a '(' follows it, in which case it is left for
  // read_output. ".four 1k 10 v(out)" sets 10 harmonics, while ".four 1k v(out)" keeps the card's
  // default.
  if (is_number(t[j]) && (j + 1 == t.size() || t[j + 1].kind != token::type::open)) {
    const double harmonics = c.number(t[j++]);
    // Checked before the cast to int; harmonic 1 is the fundamental itself, so at least 2 are
    // asked for.
    if (!(harmonics >= 2 && harmonics <= 1000 && harmonics == std::floor(harmonics)))
      c.fail(t[2], "the number of harmonics must be a whole number from 2 to 1000");
    card.harmonics = static_cast<int>(harmonics);
  }
  if (j == t.size()) c.fail(t.back(), "expected '.four FREQ [NHARM] v(out) ...': no output named");
  // The loop ends because read_output moves j past each name it reads.
  while (j < t.size()) {
    // Kept because j has moved on by the time the form is checked, and the message should point at
    // the start of the name.
    const token& at = t[j];
    output_request out = read_output(c, j);
    if (out.ac_form != 0) c.fail(at, out.column + " is an AC output; .four reads a transient");
    card.signals.push_back(std::move(out));
  }
  // Goes into its own list and adds nothing to n.analyses, since the card works on a transient and
  // does not start one.
  n.fourier.push_back(std::move(card));
}

// The second parameter is there only to match the signature that the card table expects.
void unsupported(const context& c, netlist&) {
  throw netlist_error(c.at(c.s.tokens.front()),
                      "unsupported analysis '" + c.subject + "' (analyses: .op, .dc, .tran, .ac, .tf, .four, .noise, .pz, .sens)");
}

}  // namespace

// Card names are keyed in lower case with their dot, and .four and .fourier share one reader.
void add_analysis_cards(std::map<std::string, card>& cards) {
  cards[".op"] = {read_op, false};
  cards[".dc"] = {read_dc, false};
  cards[".tran"] = {read_tran, false};
  cards[".ac"] = {read_ac, false};
  cards[".tf"] = {read_tf, false};
  cards[".four"] = {read_four, false};
  cards[".fourier"] = {read_four, false};
  cards[".noise"] = {read_noise, false};
  cards[".pz"] = {read_pz, false};
  cards[".sens"] = {read_sens, false};
  // These names are registered only to be refused, with a message that lists the analyses on
  // offer.
  for (const char* name : {".disto", ".pss", ".sp"}) cards[name] = {unsupported, false};
}

}  // namespace capfront::circuit::reader
