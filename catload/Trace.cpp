/*
 * Lines gather as text, each passed through shownText() and ended by a line feed, before they
 * become notes.
 */
#include "Trace.h"

#include "StdStreams.h"

void Trace::line(const std::string &prefix, const std::string &text)
{
  pending(prefix, text);
  notes_.add(Note::Kind::lines, day_, 0, std::move(pending_));
  pending_.clear();
}

void Trace::lineAt(long long day, const std::string &prefix, const std::string &text)
{
  // Bypasses pending_, so lines waiting there keep their own day.
  notes_.add(Note::Kind::lines, day, 0, prefix + shownText(text) + '\n');
}

void Trace::pending(const std::string &prefix, const std::string &text)
{
  pending_ += prefix;
  pending_ += shownText(text);
  pending_ += '\n';
}
