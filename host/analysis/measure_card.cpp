// Reading a `.meas` card into a measurement_spec.
#include "measurements.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace capfront::analysis {
namespace {

// A number in a message: the shortest text that reads back to it.
std::string shown(double value) { return fmt::format("{}", value); }

// Words split at blanks, "=" a word of its own; blanks inside parentheses do
// not split, so "v(a, b)" stays one signal name (written "v(a,b)"), and a
// quoted 'expression' or {expression} is one word with its quotes.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  int depth = 0;
  char closing = 0;  // inside '...' or {...}: the character that ends it
  // Leaves out empty words, so a run of blanks or a blank beside "=" adds nothing. The clear()
  // matters because a moved-from string has no promised content.
  auto end_word = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (char c : text) {
    // Inside quotes or braces every character is kept as written, blanks and "=" included. Nesting
    // is not counted: the first closing character ends the stretch, and the word goes on until the
    // next blank or "=".
    if (closing) {
      word += c;
      if (c == closing) closing = 0;
      continue;
    }
    if (depth == 0 && (c == '\'' || c == '{')) {
      closing = c == '{' ? '}' : '\'';
      word += c;
      continue;
    }
    if (c == '(') ++depth;
    // A stray ")" must not take the depth below zero: no blank or "=" would split words after that
    // until the count came back to zero.
    if (c == ')' && depth > 0) --depth;
    bool blank = std::isspace(static_cast<unsigned char>(c));
    // "v(a, b)=1" becomes "v(a,b)", "=" and "1": the blank inside the parentheses meets neither
    // branch and is dropped, while an "=" in there would stay in the word.
    if (depth == 0 && (blank || c == '=')) {
      end_word();
      if (c == '=') out.emplace_back("=");
    } else if (!blank) {
      word += c;
    }
  }
  end_word();
  return out;
}

// A cursor over the card's words. peek() lower-cases for comparing with keywords, while take()
// gives the word as written, for messages and names. Past the end both give an empty string, so
// callers test for that instead of checking bounds. The number reader is held by reference and
// must outlive this object.
struct card_reader {
  std::vector<std::string> words;
  std::size_t next = 0;
  std::string name;  // for messages, once known
  const number_reader& number;

  bool done() const { return next >= words.size(); }
  std::string peek(std::size_t ahead = 0) const {
    return next + ahead >= words.size() ? std::string() : lower(words[next + ahead]);
  }
  std::string take() { return done() ? std::string() : words[next++]; }

  std::string fault(std::string_view what) const {
    return name.empty() ? fmt::format(".meas: {}", what) : fmt::format("measurement '{}': {}", name, what);
  }

  // "KEY = value": the "=" and the value after a key already taken.
  std::optional<std::string> value_of(std::string_view key, std::string& error) {
    // At the end of the card take() gives an empty string, so a missing "=" and a card that stops
    // here get the same message.
    if (take() != "=") {
      error = fault(fmt::format("{} wants '=' and a value", key));
      return std::nullopt;
    }
    if (done()) {
      error = fault(fmt::format("{}= has no value", key));
      return std::nullopt;
    }
    return take();
  }

  std::optional<double> number_of(std::string_view key, std::string& error) {
    auto text = value_of(key, error);
    if (!text) return std::nullopt;
    auto value = number(*text);
    // An infinity or a NaN is refused even if the number reader accepts it, so levels, times and
    // bounds read through here are finite.
    if (!value || !std::isfinite(*value)) {
      error = fault(fmt::format("{}={} is not a number", key, *text));
      return std::nullopt;
    }
    return value;
  }

  // A signal name where one is wanted: not a keyword's "=", not empty.
  std::optional<std::string> signal(std::string_view what, std::string& error) {
    std::string s = lower(take());
    if (s.empty() || s == "=") {
      error = fault(fmt::format("{} wants a signal", what));
      return std::nullopt;
    }
    return s;
  }
};

bool looks_numeric(const std::string& word) {
  return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.' || word[0] == '+' ||
                           word[0] == '-');
}

// `sig = level` or `sig = sig2` after WHEN (and `sig VAL=level` after TRIG).
std::optional<crossing> read_level(card_reader& card, std::string_view keyword, std::string& error) {
  crossing c;
  c.signal = lower(card.take());
  if (c.signal.empty() || c.signal == "=") {
    error = card.fault(fmt::format("{} wants a signal, '=' and a level", keyword));
    return std::nullopt;
  }
  // After WHEN the "=" follows the signal directly; TRIG and TARG need the word VAL in between,
  // which is taken here so that "= level" is left for number_of().
  const bool when = keyword == "WHEN";
  if (!when && lower(card.take()) != "val") {
    error = card.fault(fmt::format("{} {} wants VAL= and a level", keyword, c.signal));
    return std::nullopt;
  }
  // The word after "=" picks the form: "v(a)=v(b)" compares two signals, "v(a)=0.5" uses a fixed
  // level. Both words are only peeked at, since number_of() takes the "=" itself; a missing value
  // also goes there and gets its message.
  if (when && card.peek() == "=" && !card.peek(1).empty() && !looks_numeric(card.peek(1))) {
    card.take();
    c.level_signal = lower(card.take());
    return c;
  }
  auto level = card.number_of(when ? fmt::format("WHEN {}", c.signal) : "VAL", error);
  if (!level) return std::nullopt;
  c.level = *level;
  return c;
}

// RISE=n, FALL=n or CROSS=n (n from 1, or LAST), the key already taken.
bool read_count(card_reader& card, crossing& c, const std::string& key, std::string& error) {
  c.kind = key == "rise" ? crossing_kind::rise : key == "fall" ? crossing_kind::fall : crossing_kind::cross;
  auto text = card.value_of(key, error);
  if (!text) return false;
  if (lower(*text) == "last") {
    // A count of 0 stands for LAST: crossing_at() then returns the final match. A written number
    // can't mean this, as the check below refuses anything under 1.
    c.count = 0;
    return true;
  }
  auto n = card.number(*text);
  // Written as a negated range so that a NaN fails too. The upper bound keeps the cast to int in
  // range, and the floor test refuses values such as 1.5.
  if (!n || !(*n >= 1.0 && *n <= 1e9) || std::floor(*n) != *n) {
    error = card.fault(fmt::format("{}={} wants a whole number from 1, or LAST", key, *text));
    return false;
  }
  c.count = static_cast<int>(*n);
  return true;
}

// Indexed by the enumerator's value, so the words must stay in the order of measure_kind, and a
// new kind needs its word here.
const char* kind_word(measure_kind kind) {
  constexpr const char* names[] = {"FIND", "WHEN",   "MIN",   "MAX",  "PP",   "AVG",
                                   "RMS",  "PHASOR", "INTEG", "DERIV", "TRIG", "PARAM"};
  return names[static_cast<int>(kind)];
}

// Where the words after the measured parts go, and what may come.
struct option_slots {
  // A null pointer here or below means the option is not accepted, and its key is reported as out
  // of place. The pointers lead into the spec or instant being filled.
  crossing* counted = nullptr;  // TD=, RISE=, FALL=, CROSS= (one of the last three)
  std::optional<double>*from = nullptr, *to = nullptr;
  double* frequency = nullptr;
  bool stop_at_targ = false;    // TRIG's options end at TARG
  std::string allowed;          // for the message
};

// Reads KEY=value pairs in whatever order they come, to the end of the card or to TARG, and writes
// each value straight through its slot. On failure some slots may already be filled, so the caller
// must drop the spec.
bool read_options(card_reader& card, measure_kind kind, const option_slots& slots, std::string& error) {
  bool counted = false;
  while (!card.done()) {
    std::string key = card.peek();
    // TARG is left untaken: read_body() takes it itself and reports it when it is missing.
    if (slots.stop_at_targ && key == "targ") return true;
    std::string word = card.take();
    auto out_of_place = [&] {
      error = card.fault(fmt::format("'{}' is out of place: {} takes {}", word, kind_word(kind), slots.allowed));
      return false;
    };
    if (slots.counted && (key == "rise" || key == "fall" || key == "cross")) {
      // The three keys share one flag because they fill the same kind and count: "RISE=1 FALL=2"
      // is refused rather than the second replacing the first.
      if (counted) return out_of_place();
      counted = true;
      if (!read_count(card, *slots.counted, key, error)) return false;
      continue;
    }
    std::optional<double>* slot = nullptr;
    if (slots.counted && key == "td") slot = &slots.counted->delay;
    if (slots.from && key == "from") slot = slots.from;
    if (slots.to && key == "to") slot = slots.to;
    if (slots.frequency && key == "freq") {
      // Frequency is a plain double, so a value above 0 doubles as the mark that it was given.
      // That works because the check below lets nothing else be stored.
      if (*slots.frequency > 0.0) return error = card.fault("FREQ= is given twice"), false;
      auto f = card.number_of("FREQ", error);
      if (!f) return false;
      if (!(*f > 0.0)) return error = card.fault(fmt::format("FREQ={} is not above 0", *f)), false;
      *slots.frequency = *f;
      continue;
    }
    if (!slot) return out_of_place();
    if (slot->has_value()) return error = card.fault(fmt::format("{}= is given twice", key)), false;
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Tests whether a value came back, not whether it is nonzero, so FROM=0 is accepted.
    if (!(*slot = card.number_of(upper, error))) return false;
  }
  return true;
}

const std::string counting = "TD= and one of RISE=, FALL=, CROSS=";

// AT=x, or WHEN and its crossing (FIND and DERIV after their signal).
bool read_at_or_when(card_reader& card, measurement_spec& spec, std::string& error) {
  const std::string key = card.peek();
  if (key == "at") {
    card.take();
    return (spec.at = card.number_of("AT", error)).has_value();
  }
  if (key == "when") {
    card.take();
    // The crossing must be in place before read_options() gets a pointer into it for TD= and the
    // count.
    if (!(spec.when = read_level(card, "WHEN", error))) return false;
    return read_options(card, spec.kind, {&*spec.when, nullptr, nullptr, nullptr, false, counting}, error);
  }
  if (spec.kind == measure_kind::deriv) return error = card.fault("DERIV wants AT= or WHEN"), false;
  // All slots are null, so this succeeds only when no words are left. FIND may stand alone:
  // at_instant() then wants a run of a single row.
  return read_options(card, spec.kind, {nullptr, nullptr, nullptr, nullptr, false, "AT= or WHEN"}, error);
}

// TRIG or TARG (taken): AT=x, or a signal, VAL= and its counting.
std::optional<instant> read_instant(card_reader& card, std::string_view keyword, std::string& error) {
  instant i;
  // Looking for the "=" as well lets a signal called "at" still be measured, as in "TRIG at
  // VAL=1".
  if (card.peek() == "at" && card.peek(1) == "=") {
    card.take();
    if (!(i.at = card.number_of(fmt::format("{} AT", keyword), error))) return std::nullopt;
    // A card that ends here passes, and read_body() then reports the missing TARG.
    if (keyword == "TRIG" && !card.done() && card.peek() != "targ")
      return error = card.fault(fmt::format("'{}' is out of place after TRIG AT=: write TARG", card.take())),
             std::nullopt;
    return i;
  }
  if (!(i.when = read_level(card, keyword, error))) return std::nullopt;
  // Only TRIG's options stop at TARG; those after TARG run to the end of the card.
  if (!read_options(card, measure_kind::trig_targ, {&*i.when, nullptr, nullptr, nullptr, keyword == "TRIG", counting},
                    error))
    return std::nullopt;
  return i;
}

// PARAM = 'expression' (or {expression}, or a bare word).
bool read_param(card_reader& card, measurement_spec& spec, std::string& error) {
  auto text = card.value_of("PARAM", error);
  if (!text) return false;
  std::string inside = *text;
  // Only a matching pair is stripped, and the size test keeps a lone quote from counting as both
  // ends. words() kept the quotes, so an expression with blanks or "=" arrives here as one word.
  if (inside.size() >= 2 && ((inside.front() == '\'' && inside.back() == '\'') ||
                             (inside.front() == '{' && inside.back() == '}')))
    inside = inside.substr(1, inside.size() - 2);
  auto e = measure_expression::parse(inside, card.number);
  if (!e) return error = card.fault(fmt::format("PARAM: {}", e.error)), false;
  spec.expression = std::move(*e.value);
  if (!card.done()) return error = card.fault(fmt::format("'{}' is out of place after PARAM=", card.take())), false;
  return true;
}

// Keys must be lower case, as the card's word is lowered before the comparison. Two kinds have a
// second, longer spelling, which the list for messages leaves out.
constexpr std::pair<const char*, measure_kind> kinds[] = {
    {"find", measure_kind::find},   {"when", measure_kind::when},       {"min", measure_kind::min},
    {"max", measure_kind::max},     {"pp", measure_kind::pp},           {"avg", measure_kind::avg},
    {"rms", measure_kind::rms},     {"phasor", measure_kind::phasor},   {"integ", measure_kind::integ},
    {"integral", measure_kind::integ}, {"deriv", measure_kind::deriv}, {"derivative", measure_kind::deriv},
    {"trig", measure_kind::trig_targ}, {"param", measure_kind::param}};
const char* const kind_list = "FIND, WHEN, MIN, MAX, PP, AVG, RMS, INTEG, DERIV, TRIG, PHASOR or PARAM";

// Expects spec.kind to be set and the kind's word taken. PARAM, WHEN and TRIG have their own
// grammar; the other kinds start with the measured signal.
bool read_body(card_reader& card, measurement_spec& spec, std::string& error) {
  switch (spec.kind) {
    case measure_kind::param: return read_param(card, spec, error);
    case measure_kind::when:
      if (!(spec.when = read_level(card, "WHEN", error))) return false;
      spec.signal = spec.when->signal;
      // FROM= and TO= are accepted only for WHEN as the measurement itself, not for the WHEN after
      // FIND or DERIV; span_of() applies them in the same case only.
      return read_options(card, spec.kind,
                          {&*spec.when, &spec.from, &spec.to, nullptr, false, "TD=, FROM=, TO= and one of RISE=, FALL=, CROSS="},
                          error);
    case measure_kind::trig_targ:
      if (!(spec.trig = read_instant(card, "TRIG", error))) return false;
      if (lower(card.take()) != "targ") return error = card.fault("TRIG wants its TARG"), false;
      return (spec.targ = read_instant(card, "TARG", error)).has_value();
    default: break;
  }
  auto signal = card.signal(kind_word(spec.kind), error);
  if (!signal) return false;
  spec.signal = *signal;
  if (spec.kind == measure_kind::find || spec.kind == measure_kind::deriv) return read_at_or_when(card, spec, error);
  const bool phasor = spec.kind == measure_kind::phasor;
  // FREQ= has a slot only for PHASOR, so it is out of place in the other kinds.
  if (!read_options(card, spec.kind,
                    {nullptr, &spec.from, &spec.to, phasor ? &spec.frequency : nullptr, false,
                     phasor ? "FREQ=, FROM= and TO=" : "FROM= and TO="},
                    error))
    return false;
  if (phasor && !(spec.frequency > 0.0)) return error = card.fault("PHASOR wants FREQ="), false;
  return true;
}

}  // namespace

// Takes the words in a fixed order: an optional .meas or .measure, the analysis, the name, the
// kind, then the kind's own part. The first fault ends the reading, and its message is returned in
// place of a spec.
parsed<measurement_spec> parse_measurement(std::string_view text, const number_reader& number) {
  card_reader card{words(text), 0, {}, number};
  if (card.peek() == ".meas" || card.peek() == ".measure") card.take();
  measurement_spec spec;
  std::string analysis = card.peek();
  constexpr std::pair<const char*, analysis_kind> analyses[] = {
      {"tran", analysis_kind::tran}, {"ac", analysis_kind::ac}, {"dc", analysis_kind::dc}, {"op", analysis_kind::op},
      {"noise", analysis_kind::noise}};
  auto found = std::find_if(std::begin(analyses), std::end(analyses), [&](auto& a) { return analysis == a.first; });
  if (found == std::end(analyses))
    return parse_error<measurement_spec>(
        card.fault(fmt::format("'{}' is no analysis: write tran, ac, dc, op or noise", card.take())));
  spec.analysis = found->second;
  card.take();
  spec.name = card.take();
  if (spec.name.empty() || spec.name == "=") return parse_error<measurement_spec>(card.fault("the measurement has no name"));
  // From here on fault() names the measurement in its messages.
  card.name = spec.name;

  std::string kind = card.take();
  auto k = std::find_if(std::begin(kinds), std::end(kinds), [&](auto& e) { return lower(kind) == e.first; });
  if (k == std::end(kinds))
    return parse_error<measurement_spec>(
        card.fault(kind.empty() ? fmt::format("says nothing to measure ({})", kind_list)
                                : fmt::format("'{}' is no measurement: write {}", kind, kind_list)));
  spec.kind = k->second;
  std::string error;
  if (!read_body(card, spec, error)) return parse_error<measurement_spec>(error);
  // Checked last because the two may come in either order. Equal bounds pass: MIN over such a
  // window still has a value, while over_window() refuses AVG and RMS for want of width.
  if (spec.from && spec.to && *spec.from > *spec.to)
    return parse_error<measurement_spec>(
        card.fault(fmt::format("FROM={} is after TO={}", shown(*spec.from), shown(*spec.to))));
  return {spec, {}};
}

// One name per value, in the order measure() returns them: phasor() gives magnitude, then phase.
// result_units() must keep the same order and number.
std::vector<std::string> result_names(const measurement_spec& spec) {
  if (spec.kind == measure_kind::phasor) return {spec.name + ".mag", spec.name + ".phase"};
  return {spec.name};
}

std::vector<std::string> result_units(const measurement_spec& spec, std::string_view x_unit,
                                      const std::function<std::string(std::string_view)>& signal_unit) {
  switch (spec.kind) {
    case measure_kind::when:
    case measure_kind::trig_targ: return {std::string(x_unit)};
    case measure_kind::phasor: return {signal_unit(spec.signal), "°"};
    case measure_kind::integ:
    case measure_kind::deriv:
    case measure_kind::param: return {""};
    default: return {signal_unit(spec.signal)};
  }
}

// Lists each signal once, in the order first met. Empty names are skipped: a PARAM has no signal,
// and a crossing of a fixed level has no second one. An instant given by AT= adds nothing.
std::vector<std::string> signals_read(const measurement_spec& spec) {
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  auto add_crossing = [&](const std::optional<crossing>& c) {
    if (c) {
      add(c->signal);
      add(c->level_signal);
    }
  };
  add(spec.signal);
  add_crossing(spec.when);
  for (const auto* i : {&spec.trig, &spec.targ})
    if (*i) add_crossing((*i)->when);
  return out;
}

// A failed measurement is stored as NaN rather than left out, so that a later PARAM reports that
// it reads a failed name, not an unknown one. Keys are lower-cased to match the names an
// expression collects.
void remember(named_values& values, const measurement_spec& spec, const measurement_result& result) {
  const auto names = result_names(spec);
  for (std::size_t k = 0; k < names.size(); ++k)
    values[lower(names[k])] = result.ok() && k < result.values.size() ? result.values[k] : std::nan("");
}

// Returns the first name in the expression that is neither a result of an earlier measurement nor
// a constant. It compares result names, so after a PHASOR called p, "p.mag" is known but "p" alone
// is not.
std::optional<std::string> unknown_name(const measurement_spec& spec, std::span<const measurement_spec> earlier,
                                        const named_values& constants) {
  if (!spec.expression) return std::nullopt;
  for (const auto& name : spec.expression->names()) {
    const bool measured = std::any_of(earlier.begin(), earlier.end(), [&](const measurement_spec& e) {
      const auto names = result_names(e);
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == name; });
    });
    if (!measured && !constants.contains(name)) return name;
  }
  return std::nullopt;
}

}  // namespace capfront::analysis
