// product_config.cpp: the product configuration items, descriptor in config.dat and value in
// pex.cfg.
#include "manager/product_config.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/options.h"
#include "core/text_check.h"
#include "prefs.h"

namespace {

// Section and key of an item name what they say only when each ends inside its field and is
// not empty.
bool NamesItem(const TCfgItem& item) {
  return CheckText(item.section, sizeof(item.section)) == 0 && item.section[0] != '\0' &&
         CheckText(item.key, sizeof(item.key)) == 0 && item.key[0] != '\0';
}

// A name as the configuration layer stores it: without the blanks at its ends.
std::string Trimmed(const char* text) {
  std::string s = text;
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The keys the engine itself keeps in pex.cfg: the options of section "pex", and the product
// root and name of section "product". An item under one of them would change the engine's own
// settings behind its back. Compared as the configuration layer compares sections and keys.
bool IsEngineKey(const TCfgItem& item) {
  const std::string section = Trimmed(item.section);
  const std::string key = Trimmed(item.key);
  if (strcasecmp(section.c_str(), "pex") == 0) return COptions::IsFileKey(key.c_str());
  if (strcasecmp(section.c_str(), "product") == 0) {
    return strcasecmp(key.c_str(), "path") == 0 || strcasecmp(key.c_str(), "name") == 0;
  }
  return false;
}

}  // namespace

CProductConfig::CProductConfig(IConfig& values) : values(values) {}

void CProductConfig::Load(const std::string& path) { cfg_load(path.c_str()); }

void CProductConfig::Save() { save_cfg_file(); }

int32_t CProductConfig::SetProductCfg(const TCfgItem* item) {
  if (!item || !NamesItem(*item)) return PEX_E_INVALID;
  if (CheckText(item->value, sizeof(item->value)) != 0) return PEX_E_INVALID;
  if (CheckText(item->cfgs, sizeof(item->cfgs)) != 0) return PEX_E_INVALID;
  if (IsEngineKey(*item)) return PEX_E_INVALID;
  if (int rc = modify_cfg(item->section, item->key, item->cfgs); rc != 0) return rc;
  char current[256] = {};
  values.get_string_buf(item->section, item->key, current, sizeof(current));
  if (strcmp(current, item->value) == 0) return 0;
  return values.set_string(item->section, item->key, item->value);
}

int32_t CProductConfig::GetProductCfg(TCfgItem* io) const {
  if (!io || !NamesItem(*io)) return PEX_E_INVALID;
  memset(io->cfgs, 0, sizeof(io->cfgs));
  memset(io->value, 0, sizeof(io->value));
  get_cfgs(io->section, io->key, io->cfgs, sizeof(io->cfgs));
  // A value too long for the field reads as none rather than as a part of itself.
  const char* text = values.get_string(io->section, io->key);
  if (text && strlen(text) < sizeof(io->value)) memcpy(io->value, text, strlen(text) + 1);
  return 0;
}

int32_t CProductConfig::GetProductCfgList(TCfgItem* items, int32_t max) const {
  const int32_t count = get_cfg_list(nullptr, 0);
  if (!items) return count;
  if (max <= 0 || count <= 0) return 0;
  std::vector<CfgListEntry> entries(count);
  // The list may have changed since it was counted: only the entries filled now are used.
  const int32_t n = std::min(get_cfg_list(entries.data(), count), max);
  for (int32_t i = 0; i < n; ++i) {
    TCfgItem& item = items[i];
    memset(&item, 0, sizeof(item));
    memcpy(item.section, entries[i].section, sizeof(item.section));
    memcpy(item.key, entries[i].key, sizeof(item.key));
    GetProductCfg(&item);
  }
  return n;
}
