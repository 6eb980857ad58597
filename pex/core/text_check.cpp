// text_check.cpp: texts and folder names from outside, checked once.
#include "core/text_check.h"

#include <cstring>

#include "pex.h"

int32_t CheckText(const char* text, size_t size) {
  if (!text || size == 0) return PEX_E_INVALID;
  const void* end = memchr(text, '\0', size);
  if (!end) return PEX_E_INVALID;
  // A line break would split the line of the flow file's text form that holds the field.
  if (strpbrk(text, "\r\n")) return PEX_E_INVALID;
  return 0;
}

int32_t CheckFolderName(const char* name) {
  if (CheckText(name, 32) != 0 || name[0] == '\0') return PEX_E_INVALID;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return PEX_E_INVALID;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\' || *p == ':') {
      return PEX_E_INVALID;
    }
  }
  return 0;
}
