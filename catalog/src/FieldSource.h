// Reads the fields of one record in order. A record of ordinary size is
// fetched from the stream in one piece and handed out from memory; a record
// larger than that (a header beyond the format's limits) is read field by
// field. Either way a field gets the bytes the file still has, and once the
// file has ended every later field of the record gets nothing.
#pragma once

#include <algorithm>
#include <cstring>
#include <streambuf>

class FieldSource {
public:
  FieldSource(std::streambuf &file, std::streamsize recordSize) : file_(file)
  {
    if (recordSize <= static_cast<std::streamsize>(sizeof local_)) {
      buffered_ = true;
      have_ = file_.sgetn(local_, recordSize);
    }
  }

  // Stores up to `width` bytes at `dest`.
  void take(void *dest, std::streamsize width)
  {
    if (width <= 0)
      return;
    if (buffered_) {
      // A whole field, as nearly every one is: copied with its own width,
      // which for a number is known here, so that the copy is a single move.
      if (width <= have_ - pos_) {
        std::memcpy(dest, local_ + pos_, static_cast<std::size_t>(width));
        pos_ += width;
        return;
      }
      const std::streamsize n = have_ - pos_;
      std::memcpy(dest, local_ + pos_, static_cast<std::size_t>(n));
      pos_ += n;
      return;
    }
    if (ended_)
      return;
    if (file_.sgetn(static_cast<char *>(dest), width) < width)
      ended_ = true;
  }

  // Passes over `width` bytes.
  void skip(std::streamsize width)
  {
    if (width <= 0)
      return;
    if (buffered_) {
      pos_ += std::min(width, have_ - pos_);
      return;
    }
    char scratch[4096];
    while (width > 0 && !ended_) {
      const std::streamsize chunk = std::min<std::streamsize>(width, sizeof scratch);
      if (file_.sgetn(scratch, chunk) < chunk)
        ended_ = true;
      width -= chunk;
    }
  }

private:
  std::streambuf &file_;
  char local_[512];
  bool buffered_ = false;
  bool ended_ = false;
  std::streamsize have_ = 0;
  std::streamsize pos_ = 0;
};
