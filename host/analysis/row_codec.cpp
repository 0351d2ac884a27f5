/*
 * Turns run rows into a flat byte string and back. Packing appends each field's raw memory, with a
 * 64-bit count ahead of each list and text; unpacking moves one reader through the bytes and takes
 * the fields in the same order. Rows have no separator, so packed strings can be joined end to
 * end. Both sides must agree on byte order and field sizes.
 */
#include "row_codec.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace capfront::analysis {
namespace {

template <class T>
void put(std::string& bytes, const T& value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& bytes, const std::string& text) {
  put(bytes, static_cast<std::uint64_t>(text.size()));
  bytes += text;
}

void put_numbers(std::string& bytes, const std::vector<double>& values) {
  put(bytes, static_cast<std::uint64_t>(values.size()));
  for (double v : values) put(bytes, v);
}

struct reader {
  std::string_view rest;

  std::string_view take(std::size_t size) {
    if (rest.size() < size) throw std::runtime_error("the rows' bytes end inside a row");
    auto out = rest.substr(0, size);
    rest.remove_prefix(size);
    return out;
  }
  template <class T>
  T get() {
    T value;
    // Copied out because a value that follows a text may sit at an unaligned address.
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
  }
  std::string text() { return std::string(take(get<std::uint64_t>())); }
  std::vector<double> numbers(std::size_t expected) {
    const auto count = get<std::uint64_t>();
    // Compared before the vector is sized, so a damaged count cannot cause a huge allocation.
    if (count != expected) throw std::runtime_error("a row of the wrong shape arrived");
    std::vector<double> values(count);
    for (double& v : values) v = get<double>();
    return values;
  }
};

}  // namespace

void pack_row(const run_row& row, std::string& bytes) {
  // unpack_rows reads this field back as eight bytes, so it must stay 64 bits wide.
  put(bytes, row.run);
  put_numbers(bytes, row.parameters);
  put_numbers(bytes, row.measurements);
  put_text(bytes, row.failure);
  put_text(bytes, row.report);
}

std::vector<run_row> unpack_rows(std::string_view bytes, std::size_t parameters, std::size_t measurements) {
  std::vector<run_row> rows;
  reader in{bytes};
  while (!in.rest.empty()) {
    run_row row;
    row.run = in.get<std::int64_t>();
    row.parameters = in.numbers(parameters);
    row.measurements = in.numbers(measurements);
    row.failure = in.text();
    row.report = in.text();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace capfront::analysis
