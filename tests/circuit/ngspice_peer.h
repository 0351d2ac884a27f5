// One deck through ngspice (where it is installed) and netsim: the deck is
// written to a folder of its own, ngspice runs it there (its .control block
// writes the rows to compare with, by wrdata), and netsim simulates the same
// file with every node voltage and source current as its columns.
#pragma once

#include "circuit_fixture.h"
#include "output_file.h"
#include "simulation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace capfront::testing {

inline bool ngspice_installed() { return std::system("command -v ngspice >/dev/null 2>&1") == 0; }

struct peer_run {
  capfront::output::scratch_folder folder;
  capfront::circuit::simulation_result ours;

  explicit peer_run(const std::string& deck) {
    std::ofstream(folder.path() / "deck.cir") << deck;
    // Its status is 1 for a deck with no .print, which this one need not have: its rows are what counts.
    const std::string command = "cd '" + folder.path().string() + "' && ngspice -b deck.cir >ngspice.out 2>&1";
    std::system(command.c_str());
    auto n = read_netlist(folder.path() / "deck.cir");
    n.outputs.clear();
    auto c = build(n);
    ours = capfront::circuit::simulate(n, *c, {});
  }

  // The rows ngspice's wrdata wrote to `file`: x, then x and value per vector.
  std::vector<std::vector<double>> rows(const std::string& file) const {
    std::vector<std::vector<double>> out;
    std::ifstream in(folder.path() / file);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<double> row;
      for (double x; words >> x;) row.push_back(x);
      if (!row.empty()) out.push_back(row);
    }
    return out;
  }
};

}  // namespace capfront::testing
