// Every built-in element type, listed by one explicit registration function
// (no static initialisers, which a static library's linker drops unseen).
// The engine reaches the devices only through this table: it checks a
// .model card against its type's parameter table, makes each instance with
// the type's factory, and `netsim inspect --builtin` prints the tables.
// An element the engine stamps itself (R, C, L, V, ...) has its tables here
// and no factory.
#pragma once

#include "device.h"
#include "parameter_table.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::circuit {

struct device_type {
  std::string_view model_type;  // the .model type, "D", "NPN"; empty for an element without a card
  char letter;                  // its element letter, upper case
  std::string_view description;
  std::string_view form;        // the element line: "Dname n+ n- model [area] [m=..]"
  parameter_table model_parameters;
  parameter_table instance_parameters;
  // The internal nodes an instance needs, as suffixes of its name, for its
  // model's values (a diode with RS has one between RS and the junction).
  std::vector<std::string> (*internal_nodes)(const device_values& model) = nullptr;
  std::unique_ptr<device_instance> (*make)(device_setup setup) = nullptr;
};

// All types, in the order `netsim inspect --builtin` lists them.
std::span<const device_type> builtin_devices();
// The type of a .model card's TYPE (any case), or null.
const device_type* find_model_type(std::string_view type);
// The type of an element letter without a model card (R, C, ...), or null.
const device_type* find_element_type(char letter);
// "D, NPN, PNP, ..." for a message.
std::string model_type_names();

}  // namespace capfront::circuit
