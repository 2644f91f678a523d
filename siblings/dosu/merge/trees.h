// Name trees and number trees: read as far as they can be read, and built
// anew from their entries.
#ifndef DOSU_TREES_H
#define DOSU_TREES_H

#include <string>
#include <utility>
#include <vector>

#include "dosu/merge/changes.h"
#include "dosu/merge/objects.h"

namespace dosu {

using NameEntries = std::vector<std::pair<std::string, Object>>;
using NumberEntries = std::vector<std::pair<long long, Object>>;

// The entries of the tree at `root`, in the tree's order, the first of
// equal keys only. A damaged tree gives what can be read of it: a kid that
// is no dictionary, a kid met twice, a key of the wrong type and the nodes
// below a depth no real tree reaches are passed over.
NameEntries ReadNameTree(const Object& root);
NumberEntries ReadNumberTree(const Object& root);

// A new tree holding `entries`, sorted by key (by byte for names); where
// keys are equal the first is kept. Its nodes are new objects; returns the
// root.
Object BuildNameTree(Changes& changes, NameEntries entries);
Object BuildNumberTree(Changes& changes, NumberEntries entries);

}  // namespace dosu

#endif  // DOSU_TREES_H
