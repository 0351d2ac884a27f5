/*
 * Converts parsed JSON into the arrays a block takes as dialog parameters, and into complex input
 * values. parameters_from_json chooses by the JSON type of each entry; an object goes to
 * from_spec, which reads its class and then its values and shape through numbers and dimensions.
 * Messages count parameters and elements from 1.
 */
#include "json_parameters.h"

#include "json_io.h"

#include <fmt/format.h>

#include <stdexcept>

namespace capfront::sfun {
namespace {

using blocks::mx_ptr;

std::vector<double> numbers(const nlohmann::json& values, const std::string& what) {
  if (!values.is_array()) throw std::invalid_argument(what + " must be an array of numbers");
  std::vector<double> out;
  for (size_t i = 0; i < values.size(); ++i) out.push_back(json_to_double(values[i], fmt::format("{} element {}", what, i + 1)));
  return out;
}

std::vector<mwSize> dimensions(const nlohmann::json& spec, size_t count, const std::string& what) {
  // Without "size" the values form a row: five give 1 by 5, none give 0 by 0.
  if (!spec.contains("size")) return {count == 0 ? 0u : 1u, count};
  std::vector<mwSize> dims;
  size_t product = 1;
  for (const auto& d : spec["size"]) {
    // Refuses negative numbers and also 2.0, which the JSON library stores as a floating-point
    // number.
    if (!d.is_number_unsigned()) throw std::invalid_argument(what + ": \"size\" must hold whole numbers");
    dims.push_back(d.get<mwSize>());
    product *= dims.back();
  }
  // A size of [2, 3] needs six values. An empty list is tested separately, since its product stays
  // 1 and would match a single value.
  if (dims.empty() || product != count)
    throw std::invalid_argument(fmt::format("{}: \"size\" gives {} elements, \"value\" holds {}", what, product, count));
  return dims;
}

mx_ptr from_spec(const nlohmann::json& spec, const std::string& what) {
  const std::string cls_name = spec.value("class", "");
  const mxClassID cls = blocks::class_from_name(cls_name);
  if (cls == mxUNKNOWN_CLASS) throw std::invalid_argument(what + ": unknown class \"" + cls_name + "\"");
  // Nothing but the class is read for these: the result is a 1 by 1 cell array or a 1 by 1 struct
  // without fields.
  if (cls == mxCELL_CLASS || cls == mxSTRUCT_CLASS) {
    const mwSize dims[2] = {1, 1};
    mx_ptr a(cls == mxCELL_CLASS ? mxCreateCellArray(2, dims) : mxCreateStructArray(2, dims, 0, nullptr));
    if (!a) throw std::bad_alloc();
    return a;
  }
  if (cls == mxCHAR_CLASS) {
    // Tested first, because value() would throw the library's own type error, which does not name
    // the parameter.
    if (!spec.value("value", nlohmann::json("")).is_string())
      throw std::invalid_argument(what + ": a char \"value\" is a string");
    return blocks::make_string(spec.value("value", std::string{}));
  }
  const auto re = numbers(spec.value("value", nlohmann::json::array()), what + " \"value\"");
  std::vector<double> im;
  if (spec.contains("imag")) {
    if (cls == mxLOGICAL_CLASS) throw std::invalid_argument(what + ": a logical array has no \"imag\"");
    im = numbers(spec["imag"], what + " \"imag\"");
    // Each real part needs its imaginary partner, as both share one shape.
    if (im.size() != re.size()) throw std::invalid_argument(what + ": \"imag\" and \"value\" differ in length");
  }
  return blocks::make_numeric(cls, dimensions(spec, re.size(), what), re, im);
}

}  // namespace

std::vector<mx_ptr> parameters_from_json(const nlohmann::json& params) {
  if (!params.is_array()) throw std::invalid_argument("\"params\" must be an array");
  std::vector<mx_ptr> out;
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    const std::string what = fmt::format("parameter {}", i + 1);
    if (p.is_array())
      out.push_back(blocks::make_double_row(numbers(p, what)));
    else if (p.is_string())
      out.push_back(blocks::make_string(p.get<std::string>()));
    else if (p.is_boolean()) {
      const mwSize dims[2] = {1, 1};
      const double bit = p.get<bool>() ? 1.0 : 0.0;
      out.push_back(blocks::make_numeric(mxLOGICAL_CLASS, dims, std::span<const double>(&bit, 1)));
    }
    else if (p.is_object())
      out.push_back(from_spec(p, what));
    else
      throw std::invalid_argument(what + " must be an array of numbers, a string, true/false or {\"class\": ..., \"value\": [...]}");
  }
  return out;
}

// [3, -4] gives 3 - 4i; a plain number gets a zero imaginary part.
std::complex<double> input_from_json(const nlohmann::json& value, const std::string& what) {
  if (value.is_array()) {
    if (value.size() != 2) throw std::invalid_argument(what + " must be a number or a pair [re, im]");
    return {json_to_double(value[0], what), json_to_double(value[1], what)};
  }
  return {json_to_double(value, what), 0.0};
}

}  // namespace capfront::sfun
