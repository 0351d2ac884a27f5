// A built-in nonlinear device (a diode, a transistor, a switch) as the
// engine sees it once elaborated. It declares where it writes in the
// Jacobian as (row, unknown) pairs, which the engine adds to the sparse
// pattern before any solve (the nonlinear_stamp of assembly.h), and gives
// analytic values in that order: dF/dy + cj dF/dy', and dF/dy' alone, which
// the AC analysis multiplies by j omega. Its charges enter the residual as
// dQ/dv v', so their capacitances are the dF/dy' part.
//
// Ready for what an analysis may ask of it later: the values that depend on
// temperature are set in set_temperature() (the device's own place for
// them), and noise_sources() lists its sources of noise at an operating
// point; a device that models neither returns nothing.
#pragma once

#include "parameter_table.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capfront::circuit {

// A current noise source between two nodes (p to n), its spectral density
// white + flicker / f^exponent in A^2/Hz.
struct noise_source {
  std::string name;  // "d1 shot", "d1 rs thermal"
  int p, n;
  double white = 0.0, flicker = 0.0, exponent = 1.0;
};

// What a device is made from at elaboration.
struct device_setup {
  std::string name;                     // lower-cased: "d1", "x1.d2"
  std::vector<int> nodes;               // its terminals, then its internal nodes; ground is -1
  std::vector<int> controls;            // the branch currents that control it (W), as unknowns
  std::string_view model_type;          // its .model's type: "NPN", "PNP", ...
  const device_values* model = nullptr;  // its .model card with the defaults filled in, or null
  device_values instance;            // its line's parameters
  double gmin = 1e-12;                  // the conductance across each junction
  double kelvin = 300.15, nominal_kelvin = 300.15;  // .options temp and tnom
};

class device_instance {
 public:
  explicit device_instance(std::string name) : name_(std::move(name)) {}
  virtual ~device_instance() = default;
  const std::string& name() const { return name_; }

  // (row, unknown) for each value jacobian() writes, unknowns >= 0.
  virtual std::vector<std::pair<int, int>> pattern() const = 0;
  // F += the device's currents, and its charges' dQ/dv v'.
  virtual void residual(const double* y, const double* yp, double* F) noexcept = 0;
  // values[k] = dF/dy + cj dF/dy' of pattern pair k.
  virtual void jacobian(const double* y, const double* yp, double cj, double* values) noexcept = 0;
  // values[k] = dF/dy' of pattern pair k.
  virtual void charge_jacobian(const double* y, double* values) noexcept = 0;
  // The rows that have derivatives and the unknowns whose derivatives appear.
  virtual void differential(std::vector<int>& rows, std::vector<int>& unknowns) const { (void)rows, (void)unknowns; }
  // The junction voltages v(p) - v(n) a consistent start keeps, with the
  // value IC= asks for under uic.
  struct junction_state {
    int p, n;
    std::optional<double> given;
  };
  virtual std::vector<junction_state> charged_junctions() const { return {}; }

  // Newton's method of the operating point limits the junction voltages it
  // evaluates at between its iterations: begin_limiting() takes them from
  // y; limit() takes the new iterate and returns whether any junction was
  // held back (then the iteration has not converged); while limiting the
  // device is evaluated along its tangent at the held-back voltages.
  virtual void begin_limiting(const double* y) noexcept { (void)y; }
  virtual bool limit(const double* y) noexcept {
    (void)y;
    return false;
  }
  virtual void end_limiting() noexcept {}

  // A device with modes (a switch): its switching functions, whose zero
  // crossings the transient locates; its mode flags; the flags state y asks
  // for; and the name of a mode ("on").
  virtual int switching_count() const { return 0; }
  virtual void switching(const double* y, double* g) const noexcept { (void)y, (void)g; }
  virtual std::span<const std::int32_t> modes() const { return {}; }
  virtual void set_modes(std::span<const std::int32_t> flags) { (void)flags; }
  virtual void next_modes(const double* y, std::span<std::int32_t> next) const noexcept { (void)y, (void)next; }
  virtual std::string mode_name(std::span<const std::int32_t> flags) const {
    (void)flags;
    return {};
  }

  // The temperature-dependent values with the circuit at `kelvin` (an
  // instance's own TEMP= holds over it), the model's measured at `nominal`
  // (its own TNOM= holds over that).
  virtual void set_temperature(double kelvin, double nominal) { (void)kelvin, (void)nominal; }
  virtual std::vector<noise_source> noise_sources(const double* y) const {
    (void)y;
    return {};
  }

  // Quantities an output may read, as ngspice names them (@d1[id]).
  virtual std::vector<std::string_view> quantity_names() const { return {}; }
  virtual double quantity(std::size_t k, const double* y) const {
    (void)k, (void)y;
    return 0.0;
  }
  // Its junction voltages at y, for a message: "vd = 0.71 V".
  virtual std::string state_text(const double* y) const {
    (void)y;
    return {};
  }

 private:
  std::string name_;
};

}  // namespace capfront::circuit
