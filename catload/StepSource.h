// Where the import loop takes the walk's steps from: the walk itself, step
// by step as the loop asks (InlineSteps), or a reading thread a bounded
// distance ahead of the database (ReadAhead.h).
#pragma once

#include "TreeWalk.h"

class StepSource {
public:
  virtual ~StepSource() = default;
  virtual WalkStep next() = 0;
  // Whether the day just opened is stored; asked of every opened day when
  // days may be skipped. A day not stored is not read.
  virtual void decide(bool store) = 0;
};

class InlineSteps final : public StepSource {
public:
  InlineSteps(std::string indexDir, TreeWalk::Options options) : walk_(std::move(indexDir), options) {}
  // The steps of the one day file a listing walk named.
  InlineSteps(std::string indexDir, TreeWalk::Options options, const WalkStep &dayFile)
      : walk_(std::move(indexDir), options, dayFile)
  {
  }
  WalkStep next() override { return walk_.next(); }
  void decide(bool store) override
  {
    if (!store)
      walk_.skipDay();
  }

private:
  TreeWalk walk_;
};
