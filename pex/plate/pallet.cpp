// pallet.cpp: the work-plate grid: its settings lists, numbering, positions and visiting order.
#include "plate/pallet.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/trace.h"
#include "oskit.h"

static_assert(sizeof(TMatrix::row) == CPallet::kListSize &&
                  sizeof(TMatrix::col) == CPallet::kListSize &&
                  sizeof(TMatrix::off) == CPallet::kListSize,
              "the grid's lists are the list fields of the settings record");

namespace {

// A list text holds at most kListSize - 1 characters and every item but the last is followed by
// a ",", so no list has more items than this.
constexpr int32_t kMaxItems = static_cast<int32_t>(CPallet::kListSize / 2);

// A pitch list parsed: each item's value and how many pitches it stands for.
struct PitchRun {
  double value;
  int32_t count;
};
struct PitchList {
  PitchRun runs[kMaxItems];
  int32_t items = 0;
  int32_t pitches = 0;  // the sum of the counts, below CPallet::kMaxNodes
};

// A disabled-node list parsed: ascending, disjoint ranges of visiting numbers.
struct OffRange {
  int32_t first;
  int32_t last;
};
struct OffList {
  OffRange ranges[kMaxItems];
  int32_t items = 0;
};

// A number text (already classified) as a double in the "C" locale, whatever locale the host
// has set; false for a value beyond the range of a double, which would be no position.
bool ToReal(const char* text, double* out) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  *out = strtod_l(text, nullptr, c);
  return std::isfinite(*out);
}

// The blank-trimmed text is an integer that fits 32 bits.
bool ToInt(char* text, int32_t* out) {
  trim_char(text, " ");
  if (get_str_type(text, 0) != 1) return false;
  *out = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  return true;
}

// Splits item at its first delim: the blank-trimmed head, and the rest (nullptr when there is
// none or it is empty). False when the item has no head.
bool SplitItem(char* item, const char* delim, char** head, char** rest) {
  char* after = nullptr;
  *head = sys_strtok(item, delim, &after);
  if (*head == nullptr) return false;
  trim_char(*head, " ");
  *rest = (after != nullptr && *after != '\0') ? after : nullptr;
  return true;
}

// Items "value" or "value*count" joined by ","; runs of "," count as one. The pitches of all
// items together stay below the grid bound, which also keeps their sum far from overflowing.
bool ParsePitchList(const char* field, PitchList* list) {
  char buf[CPallet::kListSize];
  comm_strcpy(buf, field, 0);
  char* ctx = nullptr;
  for (char* item = sys_strtok(buf, ",", &ctx); item; item = sys_strtok(nullptr, ",", &ctx)) {
    char* value = nullptr;
    char* countText = nullptr;
    if (!SplitItem(item, "*", &value, &countText)) return false;
    PitchRun run{0.0, 1};
    if (get_str_type(value, 0) == 0 || !ToReal(value, &run.value)) return false;
    if (countText != nullptr && (!ToInt(countText, &run.count) || run.count <= 0)) return false;
    if (run.count > CPallet::kMaxNodes - 1 - list->pitches) return false;
    if (list->items == kMaxItems) return false;
    list->runs[list->items++] = run;
    list->pitches += run.count;
  }
  return true;
}

// Items "n" or "a-b" joined by ",", naming nodes 1 to nodeCount in strictly ascending order.
bool ParseOffList(const char* field, int32_t nodeCount, OffList* list) {
  char buf[CPallet::kListSize];
  comm_strcpy(buf, field, 0);
  int32_t last = 0;  // the last number accepted
  char* ctx = nullptr;
  for (char* item = sys_strtok(buf, ",", &ctx); item; item = sys_strtok(nullptr, ",", &ctx)) {
    char* firstText = nullptr;
    char* lastText = nullptr;
    if (!SplitItem(item, "-", &firstText, &lastText)) return false;
    OffRange range{0, 0};
    if (!ToInt(firstText, &range.first) || range.first <= last || range.first > nodeCount) {
      return false;
    }
    range.last = range.first;
    if (lastText != nullptr &&
        (!ToInt(lastText, &range.last) || range.last <= range.first || range.last > nodeCount)) {
      return false;
    }
    if (list->items == kMaxItems) return false;
    list->ranges[list->items++] = range;
    last = range.last;
  }
  return true;
}

// The offsets of a pitch list: element 0 is 0, then every pitch in order.
std::vector<double> Offsets(const PitchList& list) {
  std::vector<double> offsets;
  offsets.reserve(static_cast<size_t>(list.pitches) + 1);
  offsets.push_back(0.0);
  for (int32_t i = 0; i < list.items; ++i) {
    offsets.insert(offsets.end(), static_cast<size_t>(list.runs[i].count), list.runs[i].value);
  }
  return offsets;
}

}  // namespace

CPallet::CPallet()
    : nodes_{TPalletNode{1, 0, 1, 1, 0.0, 0.0}}, rowOffsets_(1, 0.0), colOffsets_(1, 0.0) {}

CPallet::~CPallet() = default;

// ---- settings -------------------------------------------------------------------------------

int32_t CPallet::Apply(const TMatrix& m) {
  // Everything that can refuse comes first: the lists, the bound, the memory.
  if (!std::isfinite(m.startX) || !std::isfinite(m.startY)) return PEX_E_INVALID;
  PitchList rowList;
  PitchList colList;
  if (!ParsePitchList(m.row, &rowList) || !ParsePitchList(m.col, &colList)) {
    return PEX_E_INVALID;
  }
  const int32_t rows = rowList.pitches + 1;
  const int32_t cols = colList.pitches + 1;
  if (static_cast<int64_t>(rows) * cols > kMaxNodes) return PEX_E_INVALID;
  const int32_t count = rows * cols;
  OffList offList;
  if (!ParseOffList(m.off, count, &offList)) return PEX_E_INVALID;

  const bool reshaped = rows != rows_ || cols != cols_;
  std::vector<double> rowOffsets;
  std::vector<double> colOffsets;
  std::vector<TPalletNode> nodes;  // a grid of the same shape is rebuilt in place
  try {
    rowOffsets = Offsets(rowList);
    colOffsets = Offsets(colList);
    if (reshaped) nodes.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return PEX_E_INVALID;
  }

  // Nothing below allocates or fails, so the grid changes as a whole.
  rows_ = rows;
  cols_ = cols;
  nodeCount_ = count;
  runSType_ = m.bRunSType;
  rowOffsets_.swap(rowOffsets);
  colOffsets_.swap(colOffsets);
  if (reshaped) {
    nodes_.swap(nodes);
    curNode_ = 0;  // the old number would name another position, or none
  }
  BuildNodes(m.startX, m.startY);
  for (int32_t i = 0; i < offList.items; ++i) {
    const OffRange& r = offList.ranges[i];
    for (int32_t n = r.first; n <= r.last; ++n) nodes_[n - 1].off = 1;
    enabledCount_ -= r.last - r.first + 1;
  }
  return 0;
}

// Fills nodes_ (its capacity already holds nodeCount_) row by row; with S order every even row
// is numbered from its last column back to its first. A node's x is the start plus the column
// pitches up to its column, its y the start plus the row pitches up to its row, added in that
// order.
void CPallet::BuildNodes(double startX, double startY) {
  nodes_.clear();
  const bool sOrder = runSType_ != 0;
  double x = startX;
  double y = startY;
  int32_t index = 0;
  for (int32_t row = 1; row <= rows_; ++row) {
    y += rowOffsets_[row - 1];
    const bool backwards = sOrder && row % 2 == 0;
    for (int32_t c = 1; c <= cols_; ++c) {
      const int32_t col = backwards ? cols_ - c + 1 : c;
      // Row 1 always runs from column 1 on, so node col - 1 holds the x of column col.
      if (row == 1) x += colOffsets_[col - 1];
      const double nodeX = row == 1 ? x : nodes_[col - 1].x;
      nodes_.push_back(TPalletNode{++index, 0, col, row, nodeX, y});
    }
  }
  enabledCount_ = nodeCount_;
}

int32_t CPallet::GetOffNodes(char (&out)[kListSize]) const {
  out[0] = '\0';
  size_t len = 0;
  int32_t k = 0;  // position in nodes_, from 0
  while (k < nodeCount_) {
    if (nodes_[k].off == 0) {
      ++k;
      continue;
    }
    const int32_t first = k + 1;
    while (k < nodeCount_ && nodes_[k].off != 0) ++k;
    const int32_t last = k;
    char item[32];
    if (last > first) {
      std::snprintf(item, sizeof(item), "%d-%d", first, last);
    } else {
      std::snprintf(item, sizeof(item), "%d", first);
    }
    if (!ChkOffStrLen(out, item)) return PEX_E_TOO_LONG;
    if (len > 0) out[len++] = ',';
    const size_t itemLen = std::strlen(item);
    std::memcpy(out + len, item, itemLen + 1);
    len += itemLen;
  }
  return 0;
}

bool CPallet::ChkOffStrLen(const char* out, const char* item) {
  const size_t outLen = std::strlen(out);
  const size_t need = outLen + (outLen > 0 ? 1 : 0) + std::strlen(item);
  if (need < kListSize) return true;
  PEX_ERR("CPallet::ChkOffStrLen", "you disable node's too much. the buffer overflow.");
  return false;
}

int32_t CPallet::EnableNode(int32_t index, int32_t enable, char (&offList)[kListSize]) {
  if (!IsNode(index) || (enable != 0 && enable != 1)) return PEX_E_INVALID;
  TPalletNode& node = nodes_[index - 1];
  if (node.off != enable) return PEX_E_INVALID;  // already in the state asked for
  node.off = 1 - enable;
  enabledCount_ += enable ? 1 : -1;
  char text[kListSize];
  const int32_t rc = GetOffNodes(text);
  if (rc != 0) {
    // The flags and the stored list must tell the same: a switch the list cannot hold is undone.
    node.off = enable;
    enabledCount_ -= enable ? 1 : -1;
    return rc;
  }
  std::memcpy(offList, text, sizeof(text));
  return 0;
}

void CPallet::MapPos(double x1, double y1, double x2, double y2, double x3, double y3) {
  const double dxc = cols_ > 1 ? (x2 - x1) / (cols_ - 1) : 0.0;
  const double dyc = cols_ > 1 ? (y2 - y1) / (cols_ - 1) : 0.0;
  const double dxr = rows_ > 1 ? (x3 - x1) / (rows_ - 1) : 0.0;
  const double dyr = rows_ > 1 ? (y3 - y1) / (rows_ - 1) : 0.0;
  for (TPalletNode& n : nodes_) {
    n.x = (n.col - 1) * dxc + x1 + (n.row - 1) * dxr;
    n.y = (n.col - 1) * dyc + y1 + (n.row - 1) * dyr;
  }
}

// ---- visiting -------------------------------------------------------------------------------

int32_t CPallet::NextNode() {
  do {
    if (++curNode_ > nodeCount_) {
      curNode_ = 0;
      return 0;
    }
  } while (nodes_[curNode_ - 1].off != 0);
  return curNode_;
}

int32_t CPallet::PeekNext() const {
  for (int32_t n = curNode_ + 1; n <= nodeCount_; ++n) {
    if (nodes_[n - 1].off == 0) return n;
  }
  return 0;
}

int32_t CPallet::SetCurNode(int32_t index) {
  if (index < 0 || index > nodeCount_) return PEX_E_INVALID;
  if (index > 1) {
    while (index <= nodeCount_ && nodes_[index - 1].off != 0) ++index;
    if (index > nodeCount_) index = 0;
  }
  curNode_ = index;
  return 0;
}

bool CPallet::IsCurNodeOff() const { return IsNodeOff(curNode_) != 0; }

// ---- queries --------------------------------------------------------------------------------

int32_t CPallet::IsNodeOff(int32_t index) const {
  return IsNode(index) ? nodes_[index - 1].off : 1;
}

int32_t CPallet::GetNodePos(int32_t index, double* x, double* y) const {
  if (x == nullptr || y == nullptr || !IsNode(index)) return PEX_E_INVALID;
  *x = nodes_[index - 1].x;
  *y = nodes_[index - 1].y;
  return 0;
}

int32_t CPallet::GetNodePos(int32_t col, int32_t row, double* x, double* y) const {
  return GetNodePos(GetNodeIndex(col, row), x, y);
}

int32_t CPallet::GetNodeRow(int32_t index) const {
  return IsNode(index) ? nodes_[index - 1].row : 0;
}

int32_t CPallet::GetNodeCol(int32_t index) const {
  return IsNode(index) ? nodes_[index - 1].col : 0;
}

int32_t CPallet::GetNodeIndex(int32_t col, int32_t row) const {
  if (col < 1 || col > cols_ || row < 1 || row > rows_) return 0;
  const bool backwards = runSType_ != 0 && row % 2 == 0;
  return (row - 1) * cols_ + (backwards ? cols_ - col : col - 1) + 1;
}
