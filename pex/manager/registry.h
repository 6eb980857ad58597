// registry.h: what the registry of flows, steps, nodes and tasks keeps beside its maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

// What the renumbering of duplicate ids at registration has learnt (registry lock): for an id
// it passed, the first id it then found free above it. Between two renumberings ids are only
// taken, never given back, so every id from a marked one up to its mark is still taken and a
// later search that lands in that run jumps past it. Loading a folder of many files that share
// their ids is so linear instead of quadratic. Any id given back drops every mark.
struct TFreeIdMarks {
  std::unordered_map<int32_t, int32_t> next;  // passed id -> first id found free above it
  size_t mapSize = 0;  // size of the registry map after the last change the marks know of
};
