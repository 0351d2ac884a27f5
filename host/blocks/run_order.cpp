/*
 * Collects for each node the nodes that must run before it, first from the wires into feed-through
 * ports. Circuits that start from their inputs then gain edges from all their drivers, one circuit
 * at a time, and keep them only if the graph has no cycle. If none keeps them, the schedule's
 * order is returned unchanged; otherwise the graph decides the order.
 */
#include "run_order.h"

#include "circuit_block.h"

#include <algorithm>

namespace capfront::blocks {
namespace {

using edges = std::vector<std::vector<int>>;  // per node: the nodes that must run before it

bool acyclic(const edges& before) {
  const size_t n = before.size();
  std::vector<char> state(n, 0);  // 0 unseen, 1 on the path, 2 done
  std::vector<std::pair<int, size_t>> path;
  for (size_t root = 0; root < n; ++root) {
    if (state[root]) continue;
    path.push_back({int(root), 0});
    state[root] = 1;
    while (!path.empty()) {
      auto& [at, next] = path.back();
      if (next == before[size_t(at)].size()) {
        state[size_t(at)] = 2;
        path.pop_back();
        continue;
      }
      // next advances before the push_back below, which can move path's storage and leave `at` and
      // `next` dangling.
      const int to = before[size_t(at)][next++];
      if (state[size_t(to)] == 1) return false;
      if (state[size_t(to)] == 0) {
        state[size_t(to)] = 1;
        path.push_back({to, 0});
      }
    }
  }
  return true;
}

}  // namespace

std::vector<int> run_order(const model& m, const block_schedule& s) {
  const size_t n = m.nodes.size();
  edges before(n);
  for (const auto& w : m.wires)
    if (m.nodes[size_t(w.to.node)]->feeds_through(w.to.port)) before[size_t(w.to.node)].push_back(w.from.node);
  bool moved = false;
  for (int i : s.order) {
    if (!circuit_starts_from_inputs(*m.nodes[size_t(i)])) continue;
    // Circuits are tried in sorted order, so of two that close a loop only together, the earlier
    // keeps its edges.
    const auto own = before[size_t(i)];
    for (const auto& w : m.wires)
      if (w.to.node == i) before[size_t(i)].push_back(w.from.node);
    if (acyclic(before)) moved = true;
    else before[size_t(i)] = own;
  }
  if (!moved) return s.order;

  // The sorted order, each block taken as soon as what runs before it has run.
  std::vector<int> order;
  // Nodes outside s.order count as placed; a block waiting for one would otherwise keep the loop
  // below from ending.
  std::vector<char> placed(n, 1);
  for (int i : s.order) placed[size_t(i)] = 0;
  while (order.size() < s.order.size()) {
    // Each scan restarts at the front: with order 0, 1, 2 and 0 waiting for 2, the result is 1, 2,
    // 0. Some block is always ready because the kept edges are acyclic.
    for (int i : s.order) {
      if (placed[size_t(i)]) continue;
      const auto& b = before[size_t(i)];
      if (std::all_of(b.begin(), b.end(), [&](int d) { return placed[size_t(d)] != 0; })) {
        placed[size_t(i)] = 1;
        order.push_back(i);
        break;
      }
    }
  }
  return order;
}

}  // namespace capfront::blocks
