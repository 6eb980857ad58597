// product_config.h: the product configuration items. Each item is a section and a key with two
// texts: its descriptor, kept in the current product's config.dat (the configuration layer's
// product configuration), and its value, kept in the project's options file pex.cfg under the
// same section and key.
//
// No lock of its own: the configuration layer guards the product configuration and the options
// object each with its own lock, and an item is read or written as one call of each.
#pragma once

#include <cstdint>
#include <string>

#include "pex.h"

class IConfig;

class CProductConfig {
 public:
  explicit CProductConfig(IConfig& values);  // values: the project's options object
  CProductConfig(const CProductConfig&) = delete;
  CProductConfig& operator=(const CProductConfig&) = delete;

  // Makes the file at path the product configuration (empty when it is missing).
  void Load(const std::string& path);
  // Writes the product configuration back to the file it was loaded from.
  void Save();

  // The item's descriptor into config.dat and, when it differs, its value into pex.cfg. 0;
  // -1000 for NULL, a field without its NUL inside its size, an empty section or key, or a key
  // the engine keeps there itself; the configuration layer's code for a refused descriptor.
  int32_t SetProductCfg(const TCfgItem* item);
  // Value and descriptor of the item named by io's section and key (a value of 32 bytes or more
  // reads as ""). 0; -1000 for NULL, a name without its NUL, an empty section or key.
  int32_t GetProductCfg(TCfgItem* io) const;
  // NULL items: the number of items of config.dat. Else at most max items (a negative max
  // counts as 0) filled as GetProductCfg fills one, in file order; the number filled.
  int32_t GetProductCfgList(TCfgItem* items, int32_t max) const;

 private:
  IConfig& values;
};
