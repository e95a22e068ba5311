/*
 * Checks that toAscii converts a buffer in place from EBCDIC code page 037, for each of the 256
 * byte values, and returns the number of bytes converted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "codepage.h"
#include "cp037_published.h"

namespace {

TEST(ToAscii, ConvertsEveryByteAsCodePage037Says)
{
  char buffer[256];
  for (int b = 0; b < 256; ++b)
    buffer[b] = static_cast<char>(b);
  EXPECT_EQ(toAscii(buffer, 256), 256);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(static_cast<unsigned char>(buffer[b]), cp037CodePoint(b)) << "EBCDIC byte " << b;
}

TEST(ToAscii, LettersDigitsAndBlank)
{
  char text[] = "\xC1\xC2\xC3\x40\x81\x89\x91\xA9\xF0\xF9\x4B";
  toAscii(text, 11);
  EXPECT_STREQ(text, "ABC aijz09.");
}

TEST(ToAscii, ConvertsOnlyTheBytesItIsGiven)
{
  char text[] = "\xC1\xC1";
  toAscii(text, 1);
  EXPECT_STREQ(text, "A\xC1");
  // Zero and negative lengths return 0 and leave the buffer alone.
  EXPECT_EQ(toAscii(text, 0), 0);
  EXPECT_EQ(toAscii(text, -3), 0);
  EXPECT_STREQ(text, "A\xC1");
}

} // namespace
