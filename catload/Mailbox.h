// The one way threads of a run hand each other anything: a queue under one
// lock. Whoever waits on it is woken by the next item, by close(), or when
// its wait runs out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename Item>
class Mailbox {
public:
  void push(Item item)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(item));
    }
    arrived_.notify_one();
  }

  // The next item; none once the box is closed and empty, or when `wait`
  // passes first.
  std::optional<Item> pop(std::chrono::milliseconds wait = std::chrono::hours(24 * 365))
  {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, wait, [this] { return !items_.empty() || closed_; });
    if (items_.empty())
      return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // The next item if one is there now.
  std::optional<Item> tryPop() { return pop(std::chrono::milliseconds(0)); }

  // Items not yet taken, taken back by whoever put them: whoever took
  // items ahead of their turn begins none of them either (takenBack()).
  std::deque<Item> takeBack()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    takenBack_ = true;
    return std::exchange(items_, {});
  }
  bool takenBack()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return takenBack_;
  }

  std::size_t size()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  // No more items will come: waiters get what is left, then none.
  void close()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    arrived_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Item> items_;
  bool closed_ = false;
  bool takenBack_ = false;
};
