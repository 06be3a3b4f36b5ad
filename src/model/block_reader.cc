#include "model/block_reader.h"

#include <utility>

#include "model/records.h"

namespace model {

BlockReader::BlockReader(std::size_t buffers, std::shared_ptr<BufferPool> pool)
    : pool_(pool ? std::move(pool) : std::make_shared<BufferPool>(buffers)), buffers_(buffers) {}

BlockReader::~BlockReader() {
  stop();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (Buffer& held : buffers_) pool_->give(std::move(held));
}

std::span<char> BlockReader::buffer(std::size_t index) {
  // Pages never touched (small files) cost nothing, so every slot takes a buffer.
  if (!buffers_[index].memory) buffers_[index] = pool_->take();
  return buffers_[index].room();
}

void BlockReader::start(Job job) {
  stop();
  job_ = std::move(job);
  whole_.reset();
  if (job_.hashes != Hashes::chunk_ids) whole_.emplace();
  single_.clear();
  multi_ = false;
  taken_ = 0;
  // Buffers are made here, on the owner's thread, so the reader's thread never resizes
  // anything the owner reads.
  for (std::size_t b = 0; b < buffers_.size(); ++b) (void)buffer(b);
  {
    std::lock_guard lock(mutex_);
    free_.clear();
    for (std::size_t b = buffers_.size(); b-- > 0;) free_.push_back(b);
    ready_.clear();
    failure_.reset();
    next_read_ = 0;
    active_ = true;
    ahead_ = job_.ahead;
    reading_ = job_.blocks > 0;
  }
  if (job_.ahead) {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
  }
}

BlockReader::Ready BlockReader::read_one(std::size_t index, std::size_t b) {
  Ready ready{.index = index, .buffer = b};
  std::span<char> room = buffers_[b].room();
  ready.length = job_.read(index, room);
  if (!ready.length) return ready;
  std::string_view bytes(room.data(), *ready.length);
  if (job_.until_short && bytes.empty()) return ready;
  // A job of both hashes needs the id of its first block in any case: when that block is
  // the last, it is the whole hash too.
  if (job_.hashes != Hashes::whole || index < job_.expected.size()) {
    ready.id = hash(bytes);
    if (index < job_.expected.size()) ready.matches = ready.id == job_.expected[index];
  }
  return ready;
}

bool BlockReader::is_last(const Ready& ready) const {
  if (!ready.length || !ready.matches) return true;
  if (ready.index + 1 >= job_.blocks) return true;
  return job_.until_short && *ready.length < chunk_size;
}

void BlockReader::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || (active_ && ahead_ && reading_ && !free_.empty()); });
    if (quit_) return;
    const std::size_t b = free_.back();
    free_.pop_back();
    const std::size_t index = next_read_++;
    busy_ = true;
    lock.unlock();
    // Nothing may leave the thread's entry: an exception there would end the process.
    Ready ready;
    try {
      ready = read_one(index, b);
    } catch (...) {
      ready = Ready{.index = index, .buffer = b, .length = fail(Error::from_exception("block reader failed"))};
    }
    const bool last = is_last(ready);
    lock.lock();
    if (last) reading_ = false;
    ready_.push_back(std::move(ready));
    lock.unlock();
    changed_.notify_all();
    // Still busy: `stop` returns only once what the owner's callback touches is left alone.
    std::optional<Error> failure;
    try {
      if (job_.on_ready) job_.on_ready();
    } catch (...) {
      failure = Error::from_exception("block reader failed");
    }
    lock.lock();
    if (failure) {
      reading_ = false;
      failure_ = std::move(failure);
    }
    busy_ = false;
    changed_.notify_all();
  }
}

bool BlockReader::ready() {
  if (!job_.ahead) return true;
  std::lock_guard lock(mutex_);
  return !ready_.empty() || !reading_;
}

Result<std::optional<BlockReader::Block>> BlockReader::next() {
  Ready ready;
  {
    std::unique_lock lock(mutex_);
    if (!job_.ahead) {
      if (!reading_ || free_.empty()) return std::optional<Block>();
      const std::size_t b = free_.back();
      free_.pop_back();
      const std::size_t index = next_read_++;
      lock.unlock();
      ready = read_one(index, b);
      lock.lock();
      if (is_last(ready)) reading_ = false;
    } else {
      changed_.wait(lock, [&] { return !ready_.empty() || !reading_; });
      if (ready_.empty()) {
        if (!failure_) return std::optional<Block>();
        Error failure = std::move(*failure_);
        failure_.reset();
        return fail(std::move(failure));
      }
      ready = std::move(ready_.front());
      ready_.pop_front();
    }
    if (!ready.length || (job_.until_short && *ready.length == 0)) {
      free_.push_back(ready.buffer);
      reading_ = false;
      changed_.notify_all();
      if (!ready.length) return fail(std::move(ready.length).error());
      return std::optional<Block>();
    }
  }
  Block block{.index = ready.index,
              .bytes = std::string_view(buffers_[ready.buffer].memory.get(), *ready.length),
              .id = std::move(ready.id),
              .matches = ready.matches,
              .buffer = ready.buffer};
  ++taken_;
  if (whole_) {
    // The first block waits to be fed to the whole hash until a second one shows that it
    // is not the whole file; its id then serves as both.
    if (job_.hashes == Hashes::both && block.index == 0) {
      single_ = block.id;
      const bool last = job_.blocks == 1 || (job_.until_short && block.bytes.size() < chunk_size);
      if (!last) {
        whole_->update(block.bytes);
        multi_ = true;
      }
    } else {
      whole_->update(block.bytes);
      multi_ = true;
    }
  }
  return std::optional<Block>(std::move(block));
}

void BlockReader::release(const Block& block) {
  {
    std::lock_guard lock(mutex_);
    if (active_) {
      free_.push_back(block.buffer);
    } else {
      // Held past the end of its job: nothing reads into it any more.
      pool_->give(std::move(buffers_[block.buffer]));
      return;
    }
  }
  changed_.notify_all();
}

void BlockReader::stop() {
  std::vector<std::size_t> unheld;
  {
    std::unique_lock lock(mutex_);
    if (!active_) return;
    reading_ = false;
    changed_.wait(lock, [&] { return !busy_; });
    active_ = false;
    // Those free longest first, so that the buffers used last are the pool's next.
    unheld = free_;
    for (const Ready& ready : ready_) unheld.push_back(ready.buffer);
    ready_.clear();
  }
  // Held blocks keep their bytes; their buffers go back as they are released.
  for (std::size_t b : unheld) pool_->give(std::move(buffers_[b]));
}

std::string BlockReader::whole() {
  if (job_.hashes == Hashes::both && !multi_ && taken_ == 1) return single_;
  if (!whole_) return {};
  return whole_->finish();
}

}  // namespace model
