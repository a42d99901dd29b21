// A process and every process below it, from their parents.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

namespace twbench {

// `parent` maps each live process to its parent.
inline std::vector<int> descendants_and_self(int root, const std::map<int, int>& parent) {
  std::vector<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, pp] : parent) {
      if (std::ranges::find(tree, pp) != tree.end() && std::ranges::find(tree, pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  return tree;
}

}  // namespace twbench
