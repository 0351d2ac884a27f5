/*
 * Evaluates one block plug-in over numpy arrays, element by element. A call broadcasts its inputs
 * to one shape, allocates the output arrays, looks up the instance's port storage once, and then
 * loops over the elements with the interpreter lock released: drive the inputs, run the outputs,
 * copy them out. Independent evaluation replaces the instance between elements when the block has
 * state or work storage, while successive hits keep one instance and one clock from call to call.
 * Parameters are converted to JSON early, so that new instances can be made inside the loop
 * without Python objects.
 */
#include "block_binding.h"

#include "errors.h"
#include "json_parameters.h"
#include "py_json.h"
#include "run_watch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/stl.h>

#include <complex>

namespace capfront::python {

using cplx = std::complex<double>;

// The pointers in `data` lead into `arrays` and `constants`, so these must live as long as they
// are read. Moving the whole struct keeps the pointers good, since a moved vector keeps its
// buffer; a copy would still point into the original's constants.
struct block::prepared_inputs {
  std::vector<py::ssize_t> shape;
  std::size_t count = 1;
  std::vector<py::array_t<cplx>> arrays;  // one per input port; empty for one not given (0)
  std::vector<bool> complex;              // the ports driven by complex values
  std::vector<cplx> constants;             // one per port: a value given alone, or 0
  std::vector<const cplx*> data;          // one per port: its array, or its constant
  std::vector<std::size_t> step;          // 1 along an array, 0 for a constant
};

namespace {

std::string listed(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

std::vector<std::string> port_names(const std::vector<blocks::port_declaration>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

// A parameter given by the names of its elements: the numbers in the
// declaration's order, an element left out taking its default.
nlohmann::json by_elements(const blocks::parameter_declaration& p, const py::dict& given) {
  // Unknown names are looked for first, so a misspelt element is reported as such and not as a
  // missing one.
  for (const auto& [key, value] : given) {
    const auto name = py::str(key).cast<std::string>();
    if (p.element_index(name) < 0)
      throw model_fault(fmt::format("parameter '{}' has no element '{}'; its elements are {}", p.name, name,
                                    listed(blocks::element_names(p))));
  }
  nlohmann::json numbers = nlohmann::json::array();
  for (const auto& e : p.elements) {
    if (given.contains(e.name))
      numbers.push_back(py::float_(given[py::str(e.name)]).cast<double>());
    else if (e.default_value)
      numbers.push_back(*e.default_value);
    else
      throw model_fault(fmt::format("parameter '{}': element '{}' is not given, and has no default", p.name, e.name));
  }
  return numbers;
}

// A parameter left out: its elements' defaults, when each has one.
nlohmann::json by_default(const blocks::block_declaration& d, const blocks::parameter_declaration& p) {
  nlohmann::json numbers = nlohmann::json::array();
  for (const auto& e : p.elements) {
    if (!e.default_value)
      throw model_fault(fmt::format("{}: parameter '{}' is not given; the block's parameters are {}", d.block, p.name,
                                    listed(blocks::parameter_names(d))));
    numbers.push_back(*e.default_value);
  }
  return numbers;
}

// An instance's port storage, looked up once: what a hit writes its inputs
// to and reads its outputs from (the look-ups name the block, too slow for
// every hit).
struct wired {
  // Not owned: the spans below view the storage of this instance and must be looked up again when
  // it is replaced.
  blocks::block_instance* block = nullptr;
  std::vector<std::span<cplx>> in;
  std::vector<std::span<const cplx>> out;
};

wired wire(blocks::block_instance& b) {
  wired w{&b, {}, {}};
  for (int k = 0; k < b.num_inputs(); ++k) w.in.push_back(b.input_signal(k));
  for (int k = 0; k < b.num_outputs(); ++k) w.out.push_back(b.output_signal(k));
  return w;
}

// What a hit at element i of `in` drives each input with.
void drive(const wired& w, const block::prepared_inputs& in, std::size_t i) {
  // An input port takes one value, written to its first element. With step 1 element 7 reads
  // data[7]; with step 0 it reads data[0], as does every other element.
  for (std::size_t k = 0; k < in.data.size(); ++k) w.in[k][0] = in.data[k][i * in.step[k]];
}

// Output buffers with their raw pointers, widths and types beside them, so that the loop can write
// results without calling into Python.
struct output_arrays {
  std::vector<py::array> arrays;
  std::vector<char*> data;
  std::vector<int> width;
  std::vector<bool> complex;
};

output_arrays outputs_for(const blocks::block_instance& b, const std::vector<py::ssize_t>& shape) {
  output_arrays o;
  for (int k = 0; k < b.num_outputs(); ++k) {
    auto dims = shape;
    // A port wider than one adds a last axis: inputs of shape (2, 3) and width 4 give (2, 3, 4). A
    // scalar port keeps the shape of the inputs.
    if (b.output_width(k) > 1) dims.push_back(b.output_width(k));
    const bool complex = b.output_is_complex(k);
    py::array a = complex ? py::array(py::array_t<cplx>(dims)) : py::array(py::array_t<double>(dims));
    // The pointer stays good after the move below, which hands over the reference to the array and
    // not its buffer.
    o.data.push_back(static_cast<char*>(a.mutable_data()));
    o.arrays.push_back(std::move(a));
    o.width.push_back(b.output_width(k));
    o.complex.push_back(complex);
  }
  return o;
}

// Copies the outputs of the hit just made into element i of each array. The values of one element
// lie side by side: at width 4, element 5 fills places 20 to 23.
void read_outputs(const wired& w, output_arrays& o, std::size_t i) {
  for (std::size_t k = 0; k < o.data.size(); ++k) {
    const auto y = w.out[k];
    const auto width = std::size_t(o.width[k]);
    if (o.complex[k]) {
      auto* out = reinterpret_cast<cplx*>(o.data[k]) + i * width;
      for (std::size_t e = 0; e < width; ++e) out[e] = y[e];
    } else {
      auto* out = reinterpret_cast<double*>(o.data[k]) + i * width;
      // The host gives complex values for each port; a port declared real keeps the real part.
      for (std::size_t e = 0; e < width; ++e) out[e] = y[e].real();
    }
  }
}

// The block's run-time error at a hit, as a run failure at its time.
[[noreturn]] void hit_failed(const blocks::block_instance& b, const std::exception& e, double t, std::size_t i) {
  throw run_failure(fmt::format("{} (element {})", e.what(), i), t, b.label(), nullptr);
}

}  // namespace


// The order matters: the declaration comes from the open plug-in, the parameters are read against
// the declaration, and the probe is made from the parameters. The probe has all its inputs real;
// it serves to check the declaration and to read the sample time, and is then dropped.
block::block(const std::string& plugin, const py::object& parameters, const std::vector<std::string>& plugin_path) {
  plugin_ = blocks::block_plugin::open(plugin, plugin_folders(plugin_path));
  declaration_ = blocks::declaration_of(*plugin_);
  parameters_ = parameters_json(parameters);
  auto probe = fresh_instance(std::vector<bool>(declaration_.inputs.size(), false));
  blocks::check_declaration(declaration_, *probe);
  period_ = probe->sample_time();
  offset_ = probe->offset_time();
}

nlohmann::json block::parameters_json(const py::object& given) const {
  if (!py::isinstance<py::dict>(given)) return json_of(given);  // in the block's order, as sfun eval reads them
  const auto named = given.cast<py::dict>();
  for (const auto& [key, value] : named) {
    const auto name = py::str(key).cast<std::string>();
    if (declaration_.parameter_index(name) < 0)
      throw model_fault(fmt::format("{} has no parameter '{}'; its parameters are {}", declaration_.block, name,
                                    listed(blocks::parameter_names(declaration_))));
  }
  // Built in the declaration's order, whatever the order of the dict, because the JSON list goes
  // by position.
  nlohmann::json all = nlohmann::json::array();
  for (const auto& p : declaration_.parameters) {
    if (!named.contains(p.name)) {
      all.push_back(by_default(declaration_, p));
      continue;
    }
    const py::object value = named[py::str(p.name)];
    // A dict with a "class" key is a value in its own right and goes to json_of whole; another
    // dict names elements.
    if (py::isinstance<py::dict>(value) && !value.cast<py::dict>().contains("class"))
      all.push_back(by_elements(p, value.cast<py::dict>()));
    else if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))
      all.push_back(nlohmann::json::array({json_of(value)}));
    else
      all.push_back(json_of(value));
  }
  return all;
}

// Declares an instance with the parameters in force and completes it with one flag per input, true
// where the port is driven by complex values. It reads JSON and host objects alone, which lets
// eval call it with the lock released.
std::unique_ptr<blocks::block_instance> block::fresh_instance(const std::vector<bool>& complex) const {
  auto b = blocks::block_instance::declare(plugin_, blocks::parameters_from_json(parameters_, plugin_->name()));
  // std::vector<bool> packs its bits and cannot be viewed as an array of bool, so the flags are
  // copied to a plain one. The extra place keeps it from being empty for a block with no inputs.
  const auto flags = std::make_unique<bool[]>(complex.size() + 1);
  for (std::size_t k = 0; k < complex.size(); ++k) flags[k] = complex[k];
  b->complete({flags.get(), complex.size()});
  return b;
}

// True when the block has declared states, work vectors or modes, through which one hit could
// affect the next. eval then needs a new instance for each element; otherwise one serves them all.
bool block::keeps_state(const blocks::block_instance& b) const {
  const SimStruct& S = b.simstruct();
  return S.numContStates + S.numDiscStates + S.numRWork + S.numIWork + S.numPWork + S.numModes > 0;
}

// Places the inputs by port, broadcasts them and reduces each to a pointer and a step. Ports not
// given stay null in `given` and are driven with 0.
block::prepared_inputs block::prepare(const py::dict& inputs) const {
  const auto numpy = py::module_::import("numpy");
  std::vector<py::object> given(declaration_.inputs.size());
  py::list shapes;
  for (const auto& [key, value] : inputs) {
    const auto name = py::str(key).cast<std::string>();
    const int k = declaration_.input_index(name);
    if (k < 0)
      throw model_fault(fmt::format("{} has no input '{}'; its inputs are {}", declaration_.block, name,
                                    listed(port_names(declaration_.inputs))));
    given[std::size_t(k)] = numpy.attr("asarray")(value);
    shapes.append(given[std::size_t(k)].attr("shape"));
  }
  prepared_inputs p;
  // Shapes (3, 1) and (4,) give (3, 4) and a count of 12. With no inputs the shape is () and the
  // count stays 1, so the block is still hit once. Shapes that do not fit raise numpy's own error.
  const py::tuple shape = numpy.attr("broadcast_shapes")(*shapes);
  for (const auto& n : shape) {
    p.shape.push_back(n.cast<py::ssize_t>());
    p.count *= n.cast<std::size_t>();
  }
  p.constants.resize(given.size());  // not to move: data points into it
  for (std::size_t k = 0; k < given.size(); ++k) {
    const auto& g = given[k];
    // Judged by the array's type and not its values: a complex array whose imaginary parts are all
    // 0 still makes the port complex.
    p.complex.push_back(g && numpy.attr("iscomplexobj")(g).cast<bool>());
    p.arrays.emplace_back();
    if (!g || py::len(g.attr("flat")) == 1) {  // one value for every element: no array of copies
      if (g) p.constants[k] = numpy.attr("asarray")(g, py::arg("dtype") = "complex128").attr("item")(0).cast<cplx>();
      p.data.push_back(&p.constants[k]);
      p.step.push_back(0);
      continue;
    }
    // broadcast_to gives a view that may repeat or skip memory. The contiguous copy puts its
    // elements in row-major order, so the flat index i reaches the same element in each input and
    // output.
    auto a = numpy.attr("ascontiguousarray")(numpy.attr("broadcast_to")(g, shape), py::arg("dtype") = "complex128")
                 .cast<py::array_t<cplx>>();
    p.data.push_back(a.data());
    p.step.push_back(1);
    // Keeps the array alive; the pointer taken above would dangle without it.
    p.arrays.push_back(std::move(a));
  }
  return p;
}

namespace {

// Hits one instance per element of the inputs, the lock released: the
// instance `instance_for(i)` gives at the time `time_for(i)` gives.
template <class Instance, class Time>
void hit_each(const block::prepared_inputs& in, output_arrays& out, blocks::message_summary& messages,
              const py::object& progress, Instance instance_for, Time time_for) {
  run_watch watch(progress);
  without_lock([&] {
    for (std::size_t i = 0; i < in.count; ++i) {
      // The instance is asked for before its inputs are driven, since the call may replace it and
      // its port storage.
      const wired& w = instance_for(i);
      blocks::block_instance& b = *w.block;
      drive(w, in, i);
      const double t = time_for(i);
      try {
        b.run_outputs(t);
      } catch (const blocks::block_error& e) {
        // The flat index i is added to the message, and the time of the hit goes with it. Other
        // exceptions pass through unchanged.
        hit_failed(b, e, t, i);
      }
      if (b.has_messages()) [[unlikely]]
        for (const auto& m : b.take_messages()) messages.add(m);
      read_outputs(w, out, i);
      // Progress is reported after every 4096 elements, first at i = 4095, to keep its cost out of
      // most hits.
      if ((i & 4095) == 4095) watch.at(double(i) / double(in.count));
    }
  });
  watch.done();
}

py::dict by_port(const blocks::block_declaration& d, const output_arrays& out) {
  py::dict result;
  for (std::size_t k = 0; k < out.arrays.size(); ++k) result[py::str(d.outputs[k].name)] = out.arrays[k];
  return result;
}

}  // namespace

py::dict block::eval(const py::dict& inputs, const py::object& progress) {
  const auto in = prepare(inputs);
  auto b = fresh_instance(in.complex);
  const bool stateful = keeps_state(*b);
  // The first hit of a fresh instance, as sfun eval's first line takes it.
  const double t = period_ > 0.0 ? offset_ : 0.0;
  auto out = outputs_for(*b, in.shape);
  wired w = wire(*b);
  hit_each(in, out, messages_, progress, [&](std::size_t i) -> const wired& {
    if (stateful && i > 0) {
      // The new instance has its own port storage, so it must be wired again before use; the old
      // spans end with the old instance. Element 0 uses the instance made above.
      b = fresh_instance(in.complex);
      w = wire(*b);
    }
    return w;
  }, [t](std::size_t) { return t; });
  return by_port(declaration_, out);
}

// Takes the broadcast elements in row-major order as hits in time, so the outputs have one axis of
// length count, plus one for a wide port. The kept instance is made at the first call, with that
// call's complex flags.
py::dict block::hits(const py::dict& inputs, const py::object& progress) {
  const auto in = prepare(inputs);
  if (!kept_) {
    kept_ = fresh_instance(in.complex);
    // A block without a positive sample time is clocked at a period of 1 from time 0.
    const double period = kept_->sample_time() > 0.0 ? kept_->sample_time() : 1.0;
    clock_.emplace(std::vector<blocks::sample_rate>{{period, kept_->sample_time() > 0.0 ? kept_->offset_time() : 0.0}});
  }
  auto out = outputs_for(*kept_, {py::ssize_t(in.count)});
  // Hit n at offset + n periods, counted.
  const wired w = wire(*kept_);
  hit_each(in, out, messages_, progress, [&](std::size_t) -> const wired& { return w; },
           [&](std::size_t) { return clock_->next().time; });
  return by_port(declaration_, out);
}

// Once hits has made an instance, the change goes to it and its state carries on; before that, an
// instance is declared just to run the block's check.
void block::set_parameters(const py::object& parameters) {
  auto json = parameters_json(parameters);
  if (kept_) {
    try {
      kept_->set_parameters(blocks::parameters_from_json(json, kept_->label()));
    } catch (const blocks::sample_time_change_error& e) {
      throw model_fault(std::string(e.what()) + "; the old values stay in force");
    }
  } else {
    auto probe = blocks::block_instance::declare(plugin_, blocks::parameters_from_json(json, plugin_->name()));
    (void)probe;
  }
  // Stored last: a check that throws leaves the earlier parameters in force for the next instance.
  parameters_ = std::move(json);
}

std::vector<std::string> block::input_names() const { return port_names(declaration_.inputs); }
std::vector<std::string> block::output_names() const { return port_names(declaration_.outputs); }
std::vector<std::string> block::parameter_names() const { return blocks::parameter_names(declaration_); }

py::dict block::units() const {
  py::dict u;
  for (const auto& p : declaration_.inputs) u[py::str(p.name)] = p.unit;
  for (const auto& p : declaration_.outputs) u[py::str(p.name)] = p.unit;
  return u;
}

}  // namespace capfront::python
