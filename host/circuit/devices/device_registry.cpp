/*
 * Holds the table of circuit elements and the lookups over it. The table is built on the first
 * call of builtin_devices() and kept until the program ends, so pointers to its rows stay valid. A
 * model card's type name finds its row through find_model_type(), an element's letter through
 * find_element_type(); both scan in table order and give nullptr when nothing matches. Elements
 * that take no model card carry an empty model type, which the name lookup and the name list pass
 * over.
 */
#include "device_registry.h"

#include "bipolar.h"
#include "diode.h"
#include "jfet.h"
#include "linear_elements.h"
#include "mosfet.h"
#include "switch.h"

#include <cctype>

namespace capfront::circuit {

namespace {
// Ignores case, so npn matches NPN. The casts to unsigned char are needed because std::toupper is
// undefined for a negative char.
bool same_type(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

// The order counts where two rows share a letter, as NPN and PNP share Q: find_element_type()
// stops at the first. Such pairs name the same parameter tables and factory and differ only in
// model type and description.
std::vector<device_type> registered() {
  return {
      {"", 'R', "resistor", "Rname n+ n- value [m=..]", {}, resistor_parameters()},
      {"", 'C', "capacitor", "Cname n+ n- value [IC=v] [m=..]", {}, capacitor_parameters()},
      {"", 'L', "inductor", "Lname n+ n- value [IC=i] [m=..]", {}, inductor_parameters()},
      {"", 'K', "mutual coupling of inductors", "Kname L1 L2 [L3 ...] k", {}, coupling_parameters()},
      {"", 'V', "independent voltage source", "Vname n+ n- [DC v] [AC mag [phase]] [waveform]", {},
       independent_source_parameters()},
      {"", 'I', "independent current source", "Iname n+ n- [DC i] [AC mag [phase]] [waveform]", {},
       independent_source_parameters()},
      {"", 'E', "voltage-controlled voltage source",
       "Ename n+ n- nc+ nc- gain | VALUE={expr} | POLY(n) nodes... coefficients...", {}, controlled_source_parameters()},
      {"", 'G', "voltage-controlled current source",
       "Gname n+ n- nc+ nc- gain | VALUE={expr} | POLY(n) nodes... coefficients...", {}, controlled_source_parameters()},
      {"", 'F', "current-controlled current source", "Fname n+ n- Vname gain | POLY(n) Vnames... coefficients...", {},
       controlled_source_parameters()},
      {"", 'H', "current-controlled voltage source", "Hname n+ n- Vname transresistance | POLY(n) Vnames... coefficients...",
       {}, controlled_source_parameters()},
      {"", 'B', "behavioural source", "Bname n+ n- V={expr} | I={expr}", {}, behavioural_source_parameters()},
      {"D", 'D', "junction diode", "Dname n+ n- model [area] [OFF] [AREA=..] [M=..] [IC=..] [TEMP=..]",
       diode_model_parameters(), diode_instance_parameters(), diode_internal_nodes, make_diode},
      {"NPN", 'Q', "NPN bipolar transistor (Gummel-Poon)", "Qname nc nb ne [ns] model [area] [OFF] [M=..]",
       bipolar_model_parameters(), bipolar_instance_parameters(), bipolar_internal_nodes, make_bipolar},
      {"PNP", 'Q', "PNP bipolar transistor (Gummel-Poon)", "Qname nc nb ne [ns] model [area] [OFF] [M=..]",
       bipolar_model_parameters(), bipolar_instance_parameters(), bipolar_internal_nodes, make_bipolar},
      {"NMOS", 'M', "n-channel MOSFET, level 1 (Shichman-Hodges)", "Mname nd ng ns nb model [W=..] [L=..] [AD=..] [AS=..] [PD=..] [PS=..] [M=..]",
       mosfet_model_parameters(), mosfet_instance_parameters(), mosfet_internal_nodes, make_mosfet},
      {"PMOS", 'M', "p-channel MOSFET, level 1 (Shichman-Hodges)", "Mname nd ng ns nb model [W=..] [L=..] [AD=..] [AS=..] [PD=..] [PS=..] [M=..]",
       mosfet_model_parameters(), mosfet_instance_parameters(), mosfet_internal_nodes, make_mosfet},
      {"NJF", 'J', "n-channel junction FET (Shichman-Hodges, Parker-Skellern's B)", "Jname nd ng ns model [area] [OFF] [M=..]",
       jfet_model_parameters(), jfet_instance_parameters(), jfet_internal_nodes, make_jfet},
      {"PJF", 'J', "p-channel junction FET (Shichman-Hodges, Parker-Skellern's B)", "Jname nd ng ns model [area] [OFF] [M=..]",
       jfet_model_parameters(), jfet_instance_parameters(), jfet_internal_nodes, make_jfet},
      {"SW", 'S', "voltage-controlled switch", "Sname n+ n- nc+ nc- model [ON|OFF]", voltage_switch_parameters(),
       switch_instance_parameters(), nullptr, make_switch},
      {"CSW", 'W', "current-controlled switch", "Wname n+ n- Vname model [ON|OFF]", current_switch_parameters(),
       switch_instance_parameters(), nullptr, make_switch},
  };
}
}  // namespace

std::span<const device_type> builtin_devices() {
  // Initialised once, even when several threads make the first call together.
  static const std::vector<device_type> types = registered();
  return types;
}

const device_type* find_model_type(std::string_view type) {
  // Without the empty check an empty search text would match the resistor row, since same_type()
  // finds two empty strings equal.
  for (const auto& t : builtin_devices())
    if (!t.model_type.empty() && same_type(t.model_type, type)) return &t;
  return nullptr;
}

// Takes either case. 'q' gives the NPN row for a PNP transistor too, so the polarity has to come
// from the model's type.
const device_type* find_element_type(char letter) {
  for (const auto& t : builtin_devices())
    if (t.letter == std::toupper(static_cast<unsigned char>(letter))) return &t;
  return nullptr;
}

// Lists the types in table order, from D, NPN, PNP to CSW. The separator is left out while the
// text is still empty, so none leads.
std::string model_type_names() {
  std::string text;
  for (const auto& t : builtin_devices())
    if (!t.model_type.empty()) text += std::string(text.empty() ? "" : ", ") + std::string(t.model_type);
  return text;
}

}  // namespace capfront::circuit
