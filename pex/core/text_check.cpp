// text_check.cpp: texts and folder names from outside, checked once.
#include "core/text_check.h"

#include <cstring>

#include "core/pexdef.h"

int32_t PexCheckText(const char* text, size_t size) {
  if (!text || size == 0) return pexrc::kInvalidArg;
  const void* end = memchr(text, '\0', size);
  if (!end) return pexrc::kInvalidArg;
  // A line break would split the line of the flow file's text form that holds the field.
  if (strpbrk(text, "\r\n")) return pexrc::kInvalidArg;
  return 0;
}

int32_t PexCheckFolderName(const char* name) {
  if (PexCheckText(name, 32) != 0 || name[0] == '\0') return pexrc::kInvalidArg;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return pexrc::kInvalidArg;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\' || *p == ':') {
      return pexrc::kInvalidArg;
    }
  }
  return 0;
}
