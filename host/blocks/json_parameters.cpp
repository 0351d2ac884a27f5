/*
 * Turns JSON into the arrays a block takes as parameters and the complex values it takes as
 * inputs. Each parameter is dispatched on its JSON type: plain arrays, strings and booleans
 * convert directly, while an object spells out class, size and imaginary part. Malformed input
 * throws std::invalid_argument, with a description of the place passed down through the calls so
 * that the message can name it.
 */
#include "json_parameters.h"

#include "json_io.h"

#include <fmt/format.h>

#include <stdexcept>

namespace capfront::blocks {
namespace {

using nlohmann::json;

// Being noreturn, it can end a function that returns a value, as in parameter_from_json().
[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// Elements are counted from 1 in messages. An empty array is accepted and gives an empty vector.
std::vector<double> numbers(const json& values, const std::string& what) {
  if (!values.is_array()) refuse(what + " must be an array of numbers, not " + json_summary(values));
  std::vector<double> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    out.push_back(json_to_double(values[i], fmt::format("{} element {}", what, i + 1)));
  return out;
}

// The dimensions "size" gives, which must hold exactly `count` elements;
// without "size", a row (0-by-0 when empty).
std::vector<mwSize> dimensions(const json& object, size_t count, const std::string& what) {
  const auto size = object.find("size");
  // Three elements without a size become 1-by-3.
  if (size == object.end()) return {count == 0 ? 0u : 1u, count};
  if (!size->is_array() || size->empty())
    refuse(what + ": \"size\" must be an array of whole numbers of 0 or more, not " + json_summary(*size));
  std::vector<mwSize> dims;
  size_t product = 1;
  for (size_t i = 0; i < size->size(); ++i) {
    const json& d = (*size)[i];
    // Accepts only numbers stored as unsigned integers, so -1 and 2.0 are both refused.
    if (!d.is_number_unsigned())
      refuse(fmt::format("{}: \"size\" element {} must be a whole number of 0 or more, not {}", what, i + 1,
                         json_summary(d)));
    dims.push_back(d.get<mwSize>());
    // Without the overflow check a wrapped product could happen to equal the count and let absurd
    // dimensions through.
    if (__builtin_mul_overflow(product, dims.back(), &product))
      refuse(what + ": the elements of \"size\" multiply past what memory can address: " + json_summary(*size));
  }
  // A size of [2, 3] needs exactly six values; [0, 5] fits only an empty value.
  if (product != count)
    refuse(fmt::format("{}: \"size\" gives {} elements, \"value\" holds {}", what, product, count));
  return dims;
}

// Checks the member names first, then the class, and then branches: cell and struct, char, and
// last the classes built from numbers. Each branch refuses the members it has no use for, so that
// nothing the user wrote is silently ignored.
mx_ptr typed_parameter(const json& object, const std::string& what) {
  // A misspelt optional member such as "sise" is reported here; otherwise the parameter would
  // quietly take its default shape.
  for (const auto& [key, member] : object.items())
    if (key != "class" && key != "value" && key != "imag" && key != "size")
      refuse(what + ": unknown member \"" + key + "\" (a typed parameter has \"class\", \"value\", \"imag\", \"size\")");
  const auto cls_member = object.find("class");
  if (cls_member == object.end()) refuse(what + ": a parameter given as an object needs \"class\"");
  if (!cls_member->is_string()) refuse(what + ": \"class\" must be a string, not " + json_summary(*cls_member));
  const std::string& cls_name = cls_member->get_ref<const std::string&>();
  const mxClassID cls = class_from_name(cls_name);
  if (cls == mxUNKNOWN_CLASS) refuse(what + ": unknown class \"" + cls_name + "\"");
  const auto value = object.find("value");
  const auto imag = object.find("imag");

  if (cls == mxCELL_CLASS || cls == mxSTRUCT_CLASS) {
    if (value != object.end() || imag != object.end() || object.contains("size"))
      refuse(fmt::format("{}: a \"{}\" parameter takes no \"value\", \"imag\" or \"size\" (it is passed as a 1-by-1 "
                         "{} with nothing in it)",
                         what, cls_name, cls_name));
    const mwSize dims[2] = {1, 1};
    mx_ptr a(cls == mxCELL_CLASS ? mxCreateCellArray(2, dims) : mxCreateStructArray(2, dims, 0, nullptr));
    if (!a) throw array_allocation_error();
    return a;
  }
  if (cls == mxCHAR_CLASS) {
    if (imag != object.end() || object.contains("size"))
      refuse(what + ": a \"char\" parameter takes no \"imag\" or \"size\"");
    if (value != object.end() && !value->is_string())
      refuse(what + ": \"value\" of a \"char\" parameter must be a string, not " + json_summary(*value));
    // A missing value gives the same result as an empty string.
    return make_string(value == object.end() ? std::string_view{} : value->get_ref<const std::string&>());
  }
  // A missing value counts as no elements, which gives a 0-by-0 array unless a size with a zero in
  // it says otherwise.
  const auto re = value == object.end() ? std::vector<double>{} : numbers(*value, what + " \"value\"");
  std::vector<double> im;
  if (imag != object.end()) {
    if (cls == mxLOGICAL_CLASS) refuse(what + ": a \"logical\" parameter has no \"imag\"");
    im = numbers(*imag, what + " \"imag\"");
    // Real and imaginary parts pair up by position, so the counts must agree; "imag" without
    // "value" passes only when it is empty.
    if (im.size() != re.size())
      refuse(fmt::format("{}: \"imag\" holds {} elements, \"value\" {}", what, im.size(), re.size()));
  }
  return make_numeric(cls, dimensions(object, re.size(), what), re, im);
}

// One parameter as an array; `what` names it in messages.
mx_ptr parameter_from_json(const json& p, const std::string& what) {
  if (p.is_array()) return make_double_row(numbers(p, what));
  if (p.is_string()) return make_string(p.get_ref<const std::string&>());
  // A bare true or false becomes a 1-by-1 logical, with the bit carried as 1.0 or 0.0 because
  // make_numeric() is given its elements as doubles.
  if (p.is_boolean()) {
    const mwSize dims[2] = {1, 1};
    const double bit = p.get<bool>() ? 1.0 : 0.0;
    return make_numeric(mxLOGICAL_CLASS, dims, std::span<const double>(&bit, 1));
  }
  if (p.is_object()) return typed_parameter(p, what);
  refuse(what + " must be an array of numbers, a string, true/false or {\"class\": ..., \"value\": [...]}, not " +
         json_summary(p));
}

}  // namespace

// Converts the parameters in order and stops at the first that fails; those already built are
// released with the vector.
std::vector<mx_ptr> parameters_from_json(const json& params, std::string_view owner) {
  if (!params.is_array())
    refuse(fmt::format("{}: \"params\" must be an array of the block's parameters, not {}", owner,
                       json_summary(params)));
  std::vector<mx_ptr> out;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string parameter = fmt::format("parameter {}", i + 1);
    try {
      out.push_back(parameter_from_json(params[i], fmt::format("{}: {}", owner, parameter)));
    } catch (const std::bad_alloc&) {
      // A failed allocation does not know which parameter it was for, so it is thrown again with
      // the owner and the number. Refusals pass through untouched, as their text already names
      // both.
      throw array_allocation_error(std::string(owner), parameter);
    }
  }
  return out;
}

// A plain number gets imaginary part 0, and [1, 2] gives 1+2i. An array of any other length is
// refused.
std::complex<double> input_from_json(const json& value, const std::string& what) {
  if (value.is_array()) {
    if (value.size() != 2) refuse(what + " must be a number or a pair [re, im], not " + json_summary(value));
    return {json_to_double(value[0], what + " real part"), json_to_double(value[1], what + " imaginary part")};
  }
  return {json_to_double(value, what), 0.0};
}

// Fills both spans port by port; `complex` must be at least as long as `values`, as only the
// length of `values` is compared with the JSON. If a port is refused, the ports before it have
// already been overwritten.
void inputs_from_json(const json& given, std::span<std::complex<double>> values, std::span<bool> complex,
                      std::string_view owner) {
  if (!given.is_array() || given.size() != values.size())
    refuse(fmt::format("{}: \"inputs\" must be an array of {} values, one per input port, not {}", owner,
                       values.size(), json_summary(given)));
  for (size_t k = 0; k < values.size(); ++k) {
    // Ports are counted from 0 in messages, unlike parameters, which start at 1.
    values[k] = input_from_json(given[k], fmt::format("{}: input port {}", owner, k));
    // The notation decides, not the value: [3, 0] marks the port complex, while 3 leaves it real.
    complex[k] = given[k].is_array();
  }
}

}  // namespace capfront::blocks
