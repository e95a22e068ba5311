// One piece of listing text in a 256-byte buffer, built with the printf-style
// conversions the listing uses (%-N.Ns, %Ns, %Nd, %Nu) without going through
// printf for every field. Whatever is appended, the piece never grows past
// its buffer.
#pragma once

#include <charconv>
#include <cstring>
#include <iostream>

class ListingPiece {
public:
  // With `maskControls`, texts from the file show bytes below 0x20 and 0x7F
  // as '?', so that a crafted file cannot send escape sequences to a terminal.
  explicit ListingPiece(bool maskControls = false) : maskControls_(maskControls) {}

  // %-W.Ws: at most `width` bytes of the text, blank-padded to `width`.
  ListingPiece &left(const char *text, std::size_t width)
  {
    const std::size_t n = strnlen(text, width);
    appendFileText(text, n);
    return pad(width - n);
  }

  // %Ws: the whole text, right-aligned in at least `width` columns.
  ListingPiece &right(const char *text, std::size_t width)
  {
    const std::size_t n = std::strlen(text);
    if (n < width)
      pad(width - n);
    return appendFileText(text, n);
  }

  // %Wd and %Wu: a decimal number right-aligned in at least `width` columns.
  ListingPiece &number(long long value, std::size_t width)
  {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const std::size_t n = static_cast<std::size_t>(result.ptr - digits);
    if (n < width)
      pad(width - n);
    return append(digits, n);
  }

  ListingPiece &text(const char *literal) { return append(literal, std::strlen(literal)); }

  void writeTo(std::ostream &out) const { out.write(buffer_, static_cast<std::streamsize>(length_)); }

private:
  static constexpr std::size_t capacity = 255; // and a byte for the NUL printf would add

  ListingPiece &append(const char *bytes, std::size_t n)
  {
    n = std::min(n, capacity - length_);
    std::memcpy(buffer_ + length_, bytes, n);
    length_ += n;
    return *this;
  }

  ListingPiece &appendFileText(const char *bytes, std::size_t n)
  {
    const std::size_t start = length_;
    append(bytes, n);
    if (maskControls_)
      for (std::size_t i = start; i < length_; ++i)
        if (static_cast<unsigned char>(buffer_[i]) < 0x20 || buffer_[i] == 0x7f)
          buffer_[i] = '?';
    return *this;
  }

  ListingPiece &pad(std::size_t n)
  {
    n = std::min(n, capacity - length_);
    std::memset(buffer_ + length_, ' ', n);
    length_ += n;
    return *this;
  }

  char buffer_[capacity + 1];
  std::size_t length_ = 0;
  bool maskControls_;
};
