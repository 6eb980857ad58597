// The one check of texts and folder names that come from outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/text_check.h"

// Folder names follow a stricter rule than texts: "a\tb" passes as a text but not as a folder, and
// "." and ".." are refused while "..." is accepted.
TEST(PexNames, TextAndFolderChecks) {
  char unterminated[32];
  // Fills all 32 bytes, so no terminator lies within the size given to CheckText.
  memset(unterminated, 'x', sizeof(unterminated));
  struct Case {
    const char* text;
    int32_t asText;    // CheckText(text, 32)
    int32_t asFolder;  // CheckFolderName(text)
  };
  // The size counts the terminator: 31 characters pass for 32, 32 characters fail.
  const Case cases[] = {
      {"line", 0, 0},
      {"", 0, -1000},
      {".", 0, -1000},
      {"..", 0, -1000},
      {"a/b", 0, -1000},
      {"a\\b", 0, -1000},
      {"c:", 0, -1000},
      {"a\tb", 0, -1000},
      {"a\nb", -1000, -1000},
      {"a\rb", -1000, -1000},
      {"产品1", 0, 0},
      {"...", 0, 0},
      {"0123456789012345678901234567890", 0, 0},
      {"01234567890123456789012345678901", -1000, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.asText, CheckText(c.text, 32));
    EXPECT_EQ(c.asFolder, CheckFolderName(c.text));
  }
  EXPECT_EQ(-1000, CheckText(unterminated, sizeof(unterminated)));
  EXPECT_EQ(-1000, CheckText(nullptr, 32));
  EXPECT_EQ(-1000, CheckFolderName(nullptr));
}
