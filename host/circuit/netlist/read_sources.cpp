// Independent sources, V and I: DC and AC values and the transient
// waveforms SIN, PULSE (with its number of pulses), PWL (with r= and td=),
// EXP and SFFM (with its two phases). Values left out take SPICE's
// defaults, some of which are the first .tran's tstep and tstop: they are
// filled in once the whole netlist is read.
#include "reader_context.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>

namespace capfront::circuit::reader {

namespace {

constexpr double unset = std::numeric_limits<double>::quiet_NaN();

// The values inside a waveform's parentheses, commas or blanks between;
// `j` is at the '(' and ends past the ')'.
std::vector<double> waveform_values(const context& c, std::size_t& j) {
  const tokens& t = c.s.tokens;
  const token& name = t[j - 1];
  if (j >= t.size() || t[j].kind != token::type::open) c.fail(name, lower(name.text) + " needs '(' after it");
  std::vector<double> values;
  for (++j; j < t.size() && t[j].kind != token::type::close; ++j)
    if (t[j].kind != token::type::comma) values.push_back(c.number(t[j]));
  if (j == t.size()) c.fail(t.back(), lower(name.text) + "( has no ')'");
  ++j;
  return values;
}

// What each waveform takes: its name, the fewest and most values, the form
// for messages. Values left out are unset until the defaults are filled in.
struct waveform_form {
  waveform_kind kind;
  std::size_t fewest, most;
  const char* form;
};
const std::map<std::string, waveform_form> waveform_forms = {
    {"sin", {waveform_kind::sin, 2, 6, "vo va [freq [td [theta [phase]]]]"}},
    {"pulse", {waveform_kind::pulse, 2, 8, "v1 v2 [td [tr [tf [pw [per [np]]]]]]"}},
    {"exp", {waveform_kind::exp, 2, 6, "v1 v2 [td1 [tau1 [td2 [tau2]]]]"}},
    {"sffm", {waveform_kind::sffm, 2, 7, "vo va [fc [mdi [fs [phasec [phases]]]]]"}},
    {"pwl", {waveform_kind::pwl, 2, std::numeric_limits<std::size_t>::max(), "t1 v1 t2 v2 ..."}},
};

waveform read_waveform(const context& c, const std::string& kind, const token& at, std::vector<double> v) {
  const auto& form = waveform_forms.at(kind);
  std::string name = kind;
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto count = std::to_string(v.size());
  if (form.kind == waveform_kind::pwl) {
    if (v.empty() || v.size() % 2 != 0) c.fail(at, "PWL takes time-value pairs, found " + count + " values");
    for (std::size_t k = 2; k < v.size(); k += 2)
      if (v[k] < v[k - 2]) c.fail(at, "PWL times must not decrease");
    return {waveform_kind::pwl, v};
  }
  if (v.size() < form.fewest || v.size() > form.most)
    c.fail(at, name + " takes " + std::to_string(form.fewest) + " to " + std::to_string(form.most) + " values (" +
                   form.form + "), found " + count);
  // The number of pulses counts them: 0 (or none given) for no end.
  if (form.kind == waveform_kind::pulse && v.size() == 8 && !(v[7] >= 0 && v[7] == std::floor(v[7])))
    c.fail(at, fmt::format("PULSE's np (the number of pulses) must be a whole number, 0 for no end, not {}", v[7]));
  v.resize(form.most, unset);
  return {form.kind, v};
}

// PWL(...) r=T td=D
void read_pwl_options(const context& c, std::size_t& j, waveform& w) {
  const tokens& t = c.s.tokens;
  while (j + 2 < t.size() + 0 && is_word(t[j]) && t[j + 1].kind == token::type::equals) {
    const std::string option = lower(t[j].text);
    const double value = c.number(t[j + 2]);
    if (option == "r") {
      if (value >= 0) {
        bool corner = false;
        for (std::size_t k = 0; k < w.args.size(); k += 2) corner = corner || w.args[k] == value;
        if (!corner) c.fail(t[j + 2], "PWL r= must be one of the waveform's times");
        w.repeat = value;
      }
    } else if (option == "td") {
      w.delay = value;
    } else {
      c.fail(t[j], "PWL takes r= and td=, not '" + shown(t[j]) + "='");
    }
    j += 3;
  }
}

element independent_source(const context& c) {
  const tokens& t = c.s.tokens;
  const std::string form = std::string(1, static_cast<char>(std::toupper(c.subject[0]))) +
                           "name n+ n- [DC v | EXTERNAL] [AC mag [phase]] [SIN(...) | PULSE(...) | PWL(...) | EXP(...) | SFFM(...)]";
  if (t.size() < 3) c.expect_fields(t.size(), 3, form);
  element e;
  e.nodes = {c.node(t[1]), c.node(t[2])};
  bool dc_given = false, ac_given = false;
  for (std::size_t j = 3; j < t.size();) {
    const token& at = t[j];
    const std::string word = is_word(at) ? lower(at.text) : "";
    if (word == "dc" || (!dc_given && is_number(at))) {  // "DC v", or a bare value first
      if (dc_given) c.fail(at, "the DC value is given twice");
      if (word == "dc") {
        if (++j == t.size()) c.fail(at, "DC needs a value");
      }
      e.source.dc = c.number(t[j++]);
      dc_given = true;
    } else if (word == "external") {
      if (dc_given || e.source.external) c.fail(at, "EXTERNAL takes the place of the DC value; give one or the other");
      e.source.external = true;
      dc_given = true;
      ++j;
    } else if (word == "ac") {
      if (ac_given) c.fail(at, "AC is given twice");
      if (++j == t.size()) c.fail(at, "AC needs a magnitude");
      e.source.ac_magnitude = c.number(t[j++]);
      if (j < t.size() && is_number(t[j])) e.source.ac_phase_deg = c.number(t[j++]);
      ac_given = true;
    } else if (waveform_forms.contains(word)) {
      if (e.source.transient.kind != waveform_kind::none) c.fail(at, "a second waveform");
      ++j;
      e.source.transient = read_waveform(c, word, at, waveform_values(c, j));
      if (word == "pwl") read_pwl_options(c, j, e.source.transient);
    } else {
      c.fail(at, "unexpected '" + shown(at) + "': expected '" + form + "'");
    }
  }
  if (e.source.external && e.source.transient.kind != waveform_kind::none)
    c.fail(t[0], "an EXTERNAL source takes its value from outside; it has no waveform");
  if (!dc_given) c.state.sources_without_dc.push_back(c.state.n.elements.size());
  return e;
}

// The value a waveform starts from, which is the source's DC value when the
// netlist gives none.
double value_at_zero(const waveform& w) {
  const auto& a = w.args;
  switch (w.kind) {
    case waveform_kind::sin: return a[3] > 0 ? a[0] : a[0] + a[1] * std::sin(a[5] * std::numbers::pi / 180.0);
    case waveform_kind::pulse:
    case waveform_kind::exp: return a[0];
    case waveform_kind::sffm: {
      const double degrees = std::numbers::pi / 180.0;
      return a[0] + a[1] * std::sin(a[3] * std::sin(a[6] * degrees) + a[5] * degrees);
    }
    case waveform_kind::pwl: {
      if (a[0] + w.delay >= 0) return a[1];
      for (std::size_t k = 2; k < a.size(); k += 2)
        if (a[k] + w.delay >= 0)
          return a[k - 1] + (a[k + 1] - a[k - 1]) * (-w.delay - a[k - 2]) / (a[k] - a[k - 2]);
      return a.back();
    }
    case waveform_kind::none: return 0.0;
  }
  return 0.0;
}

// SPICE's defaults: TSTEP for rise, fall and time constants (also for a rise
// or fall of 0), TSTOP for widths and periods, 1/TSTOP for frequencies.
void fill_defaults(waveform& w, double tstep, double tstop) {
  auto& a = w.args;
  const auto or_else = [](double& x, double fallback) {
    if (std::isnan(x)) x = fallback;
  };
  const double frequency = tstop > 0 ? 1.0 / tstop : 0.0;
  switch (w.kind) {
    case waveform_kind::sin:
      or_else(a[2], frequency);
      for (std::size_t k = 3; k < 6; ++k) or_else(a[k], 0.0);
      break;
    case waveform_kind::pulse:
      or_else(a[2], 0.0);
      for (std::size_t k : {3, 4})
        if (std::isnan(a[k]) || a[k] == 0.0) a[k] = tstep;
      or_else(a[5], tstop);
      or_else(a[6], tstop);
      or_else(a[7], 0.0);
      break;
    case waveform_kind::exp:
      or_else(a[2], 0.0);
      or_else(a[3], tstep);
      or_else(a[4], a[2] + tstep);
      or_else(a[5], tstep);
      break;
    case waveform_kind::sffm:
      or_else(a[2], frequency);
      or_else(a[3], 0.0);
      or_else(a[4], frequency);
      or_else(a[5], 0.0);
      or_else(a[6], 0.0);
      break;
    case waveform_kind::pwl:
    case waveform_kind::none: break;
  }
}

}  // namespace

void fill_source_defaults(reader_state& state) {
  double tstep = 0.0, tstop = 0.0;
  for (const auto& a : state.n.analyses)
    if (a.tran) {
      tstep = a.tran->tstep;
      tstop = a.tran->tstop;
      break;
    }
  for (auto& e : state.n.elements)
    if (e.kind == 'V' || e.kind == 'I') fill_defaults(e.source.transient, tstep, tstop);
  for (std::size_t k : state.sources_without_dc) {
    auto& s = state.n.elements.at(k).source;
    s.dc = value_at_zero(s.transient);
  }
}

void add_source_cards(std::map<char, element_reader>& cards) {
  cards['v'] = independent_source;
  cards['i'] = independent_source;
}

}  // namespace capfront::circuit::reader
